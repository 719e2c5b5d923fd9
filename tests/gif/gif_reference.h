// A plain GIF reader kept beside the library's fast one: it decodes with
// the textbook LZW method (walk each code's prefix chain onto a stack, pop
// the pixels into a row), reads codes a byte at a time and sub-blocks only
// when needed, and stores packed pixels one at a time through the slot
// tables. It makes the same block the library does, from the file's bytes
// in memory. Tests compare the two over real and mangled files, so that
// every shortcut of the fast reader is checked against the obvious method.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace grafio::test::reference {

using Bytes = std::vector<uint8_t>;

constexpr int kEndOfFile = -1;
constexpr int kBadCodeSize = -20;
constexpr uint32_t kStackLimit = 4096;  // a chain walk stops before a 4097th pixel

// Bytes of the file, strictly forward; -1 once they are used up.
class ByteSource {
public:
    explicit ByteSource(const Bytes& file) : file_(file) {}
    int GetByte() { return position_ < file_.size() ? file_[position_++] : kEndOfFile; }
    // count bytes to `out` (or skipped when null); -1 when the file ends first.
    int ReadBytes(uint32_t count, uint8_t* out) {
        for (uint32_t i = 0; i < count; ++i) {
            const int byte = GetByte();
            if (byte == kEndOfFile) return kEndOfFile;
            if (out != nullptr) out[i] = static_cast<uint8_t>(byte);
        }
        return static_cast<int>(count);
    }

private:
    const Bytes& file_;
    size_t position_ = 0;
};

// The pixel area of the block, written one pixel at a time.
struct Raster {
    uint32_t width = 0, height = 0, colourCount = 0;
    bool interlaced = false;
    uint32_t bitCount = 0, stride = 0;
    uint8_t keepMask[8] = {};
    uint8_t pixelShift[8] = {};
    std::vector<uint32_t> rowOfStreamRow;  // interlace order, one entry per image row
    uint8_t* pixels = nullptr;
    uint64_t nextRow = 0;

    void SetUp(uint32_t w, uint32_t h, uint32_t colours, bool interlace) {
        width = w;
        height = h;
        colourCount = colours;
        interlaced = interlace;
        bitCount = colours == 2 ? 1 : colours == 16 ? 4 : 8;
        stride = static_cast<uint32_t>((uint64_t{width} * bitCount + 31) / 32 * 4);
        const uint32_t perByte = 8 / bitCount;
        for (uint32_t slot = 0; slot < perByte && bitCount < 8; ++slot) {
            pixelShift[slot] = static_cast<uint8_t>(8 - bitCount * (slot + 1));
            keepMask[slot] = static_cast<uint8_t>(~(((1u << bitCount) - 1) << pixelShift[slot]));
        }
        rowOfStreamRow.clear();
        if (interlaced) {
            const uint32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t row = starts[pass]; row < height; row += steps[pass]) rowOfStreamRow.push_back(row);
        } else {
            for (uint32_t row = 0; row < height; ++row) rowOfStreamRow.push_back(row);
        }
    }

    // One decoded row in stream order; rows past the image are dropped.
    void PutRow(const uint8_t* data, uint32_t count) {
        const uint64_t streamRow = nextRow++;
        if (streamRow >= height) return;
        const uint32_t row = rowOfStreamRow[streamRow];
        uint8_t* rowStart = pixels + uint64_t{height - 1 - row} * stride;
        for (uint32_t x = 0; x < count && x < width; ++x) {
            if (bitCount == 8) {
                rowStart[x] = data[x];
            } else {
                const uint32_t perByte = 8 / bitCount;
                const uint32_t slot = x % perByte;
                uint8_t& byte = rowStart[x / perByte];
                byte = static_cast<uint8_t>((byte & keepMask[slot]) + ((data[x] % colourCount) << pixelShift[slot]));
            }
        }
    }
};

// The LZW data of one image, decoded into `raster`.
class Lzw {
public:
    Lzw(ByteSource& source, Raster& raster) : source_(source), raster_(raster) {}

    int DecodeImage(uint32_t lineWidth) {
        const int sizeByte = source_.GetByte();
        if (sizeByte == kEndOfFile) return kEndOfFile;
        if (sizeByte < 2 || sizeByte > 9) return kBadCodeSize;
        const uint32_t minimumCodeSize = static_cast<uint32_t>(sizeByte);
        clearCode_ = 1u << minimumCodeSize;
        endCode_ = clearCode_ + 1;
        firstFree_ = clearCode_ + 2;
        codeSize_ = minimumCodeSize + 1;
        codeLimit_ = 1u << codeSize_;
        nextFree_ = firstFree_;

        std::vector<uint8_t> line(lineWidth);
        std::vector<uint8_t> stack;
        uint32_t linePos = 0;
        uint32_t previousCode = 0, previousFirst = 0;
        // The first code of the stream, like the first after a clear code,
        // names a root and adds no entry.
        bool runStart = true;
        for (;;) {
            int c = NextCode();
            if (c < 0 || static_cast<uint32_t>(c) == endCode_) return 0;
            if (static_cast<uint32_t>(c) == clearCode_ || runStart) {
                if (static_cast<uint32_t>(c) == clearCode_) {
                    codeSize_ = minimumCodeSize + 1;
                    codeLimit_ = 1u << codeSize_;
                    nextFree_ = firstFree_;
                    do {
                        c = NextCode();
                    } while (c >= 0 && static_cast<uint32_t>(c) == clearCode_);
                    if (c < 0 || static_cast<uint32_t>(c) == endCode_) return 0;
                }
                runStart = false;
                if (static_cast<uint32_t>(c) >= nextFree_) c = 0;
                previousCode = previousFirst = static_cast<uint32_t>(c);
                stack.push_back(static_cast<uint8_t>(c));
            } else {
                uint32_t code = static_cast<uint32_t>(c);
                const bool beyondTable = code >= nextFree_;
                if (beyondTable) {
                    stack.push_back(static_cast<uint8_t>(previousFirst));
                    code = previousCode;
                }
                while (code >= firstFree_) {
                    if (stack.size() >= kStackLimit) return 0;
                    stack.push_back(suffix_[code]);
                    code = prefix_[code];
                }
                if (stack.size() >= kStackLimit) return 0;
                stack.push_back(static_cast<uint8_t>(code));
                if (nextFree_ < codeLimit_) {
                    suffix_[nextFree_] = static_cast<uint8_t>(code);
                    prefix_[nextFree_] = static_cast<uint16_t>(previousCode);
                    previousCode = beyondTable ? nextFree_ : static_cast<uint32_t>(c);
                    previousFirst = code;
                    ++nextFree_;
                }
                if (nextFree_ >= codeLimit_ && codeSize_ < 12) {
                    codeLimit_ <<= 1;
                    ++codeSize_;
                }
            }
            while (!stack.empty()) {
                line[linePos++] = stack.back();
                stack.pop_back();
                if (linePos == lineWidth) {
                    raster_.PutRow(line.data(), linePos);
                    linePos = 0;
                }
            }
        }
    }

private:
    int FetchByte() {
        if (blockBytesLeft_ <= 0) {
            const int count = source_.GetByte();
            if (count <= 0) return kEndOfFile;  // end of file, or the block terminator
            if (source_.ReadBytes(static_cast<uint32_t>(count), block_) == kEndOfFile) return kEndOfFile;
            blockBytesLeft_ = count;
            blockPos_ = 0;
        }
        --blockBytesLeft_;
        return block_[blockPos_++];
    }

    int NextCode() {
        if (bitsLeft_ == 0) {
            const int byte = FetchByte();
            if (byte < 0) return -1;
            currentByte_ = static_cast<uint32_t>(byte);
            bitsLeft_ = 8;
        }
        uint32_t code = currentByte_ >> (8 - bitsLeft_);
        while (codeSize_ > bitsLeft_) {
            const int byte = FetchByte();
            if (byte < 0) return -1;
            currentByte_ = static_cast<uint32_t>(byte);
            code |= currentByte_ << bitsLeft_;
            bitsLeft_ += 8;
        }
        bitsLeft_ -= codeSize_;
        return static_cast<int>(code & ((1u << codeSize_) - 1));
    }

    ByteSource& source_;
    Raster& raster_;
    uint32_t clearCode_ = 0, endCode_ = 0, firstFree_ = 0, codeSize_ = 0, codeLimit_ = 0, nextFree_ = 0;
    uint32_t currentByte_ = 0, bitsLeft_ = 0;
    int blockBytesLeft_ = 0, blockPos_ = 0;
    uint8_t block_[256] = {};
    uint8_t suffix_[4096] = {};
    uint16_t prefix_[4096] = {};
};

inline void PutLe(Bytes& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The block READGIFFILE makes of `file`, or empty where it returns 0.
// Images whose block would exceed `maxBlock` bytes are refused as if the
// memory could not be had.
inline Bytes ReadGif(const Bytes& file, uint64_t maxBlock = uint64_t{1} << 32) {
    ByteSource source(file);
    uint8_t header[13];
    for (uint8_t& byte : header) {
        const int got = source.GetByte();
        if (got < 0) return {};
        byte = static_cast<uint8_t>(got);
    }
    const bool digits = header[3] >= '0' && header[3] <= '9' && header[4] >= '0' && header[4] <= '9';
    if (std::memcmp(header, "GIF", 3) != 0 || !digits || header[5] < 0x41 || header[5] > 0x7A) return {};
    uint8_t colours[768] = {};
    uint32_t entries = 0;
    if (header[10] & 0x80) {
        entries = 2u << (header[10] & 7);
        if (source.ReadBytes(3 * entries, colours) < 0) return {};
    }
    for (;;) {
        const int introducer = source.GetByte();
        if (introducer == 0x21) {
            source.GetByte();
            for (int length = source.GetByte(); length > 0; length = source.GetByte())
                source.ReadBytes(static_cast<uint32_t>(length), nullptr);
        } else if (introducer == 0x2C) {
            break;
        } else {
            return {};
        }
    }
    uint8_t descriptor[9];
    if (source.ReadBytes(9, descriptor) < 0) return {};
    const uint32_t width = descriptor[4] | descriptor[5] << 8;
    const uint32_t height = descriptor[6] | descriptor[7] << 8;
    if (descriptor[8] & 0x80) {
        entries = 2u << (descriptor[8] & 7);
        std::memset(colours, 0, sizeof colours);
        if (source.ReadBytes(3 * entries, colours) < 0) return {};
    }
    if (entries == 0 || width == 0 || height == 0) return {};
    const uint32_t colourCount = entries == 2 ? 2 : entries <= 16 ? 16 : 256;

    Raster raster;
    raster.SetUp(width, height, colourCount, (descriptor[8] & 0x40) != 0);
    const uint64_t pixelBytes = uint64_t{raster.stride} * height;
    const uint64_t blockSize = 40 + 4 * colourCount + pixelBytes;
    if (blockSize > maxBlock) return {};
    Bytes block(static_cast<size_t>(blockSize));
    PutLe(block, 0, 40, 4);
    PutLe(block, 4, width, 4);
    PutLe(block, 8, height, 4);
    PutLe(block, 12, 1, 2);
    PutLe(block, 14, raster.bitCount, 2);
    PutLe(block, 20, static_cast<uint32_t>(pixelBytes), 4);
    PutLe(block, 32, colourCount, 4);
    PutLe(block, 36, colourCount, 4);
    for (uint32_t i = 0; i < colourCount; ++i) {
        block[40 + 4 * i] = colours[3 * i + 2];
        block[41 + 4 * i] = colours[3 * i + 1];
        block[42 + 4 * i] = colours[3 * i];
    }
    raster.pixels = block.data() + 40 + 4 * colourCount;
    Lzw lzw(source, raster);
    if (lzw.DecodeImage(width) < 0 || raster.nextRow == 0) return {};
    return block;
}

}  // namespace grafio::test::reference
