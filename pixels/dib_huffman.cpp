#include "pixels/dib_huffman.h"

#include <cstddef>

namespace grafio {

namespace {

// ITU-T T.4 tables 2 and 3: terminating codes 0-63, make-up codes 64-1728,
// and the extended make-up codes 1792-2560.
// clang-format off
constexpr HuffmanCode kWhiteCodes[] = {
    {0, "00110101"}, {1, "000111"}, {2, "0111"}, {3, "1000"}, {4, "1011"}, {5, "1100"}, {6, "1110"}, {7, "1111"},
    {8, "10011"}, {9, "10100"}, {10, "00111"}, {11, "01000"}, {12, "001000"}, {13, "000011"}, {14, "110100"},
    {15, "110101"}, {16, "101010"}, {17, "101011"}, {18, "0100111"}, {19, "0001100"}, {20, "0001000"},
    {21, "0010111"}, {22, "0000011"}, {23, "0000100"}, {24, "0101000"}, {25, "0101011"}, {26, "0010011"},
    {27, "0100100"}, {28, "0011000"}, {29, "00000010"}, {30, "00000011"}, {31, "00011010"}, {32, "00011011"},
    {33, "00010010"}, {34, "00010011"}, {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"},
    {39, "00101000"}, {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"}, {50, "01010011"},
    {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"}, {55, "01011000"}, {56, "01011001"},
    {57, "01011010"}, {58, "01011011"}, {59, "01001010"}, {60, "01001011"}, {61, "00110010"}, {62, "00110011"},
    {63, "00110100"}, {64, "11011"}, {128, "10010"}, {192, "010111"}, {256, "0110111"}, {320, "00110110"},
    {384, "00110111"}, {448, "01100100"}, {512, "01100101"}, {576, "01101000"}, {640, "01100111"},
    {704, "011001100"}, {768, "011001101"}, {832, "011010010"}, {896, "011010011"}, {960, "011010100"},
    {1024, "011010101"}, {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"},
    {1664, "011000"}, {1728, "010011011"}, {1792, "00000001000"}, {1856, "00000001100"}, {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"},
    {2240, "000000010110"}, {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"},
    {2496, "000000011110"}, {2560, "000000011111"},
};
constexpr HuffmanCode kBlackCodes[] = {
    {0, "0000110111"}, {1, "010"}, {2, "11"}, {3, "10"}, {4, "011"}, {5, "0011"}, {6, "0010"}, {7, "00011"},
    {8, "000101"}, {9, "000100"}, {10, "0000100"}, {11, "0000101"}, {12, "0000111"}, {13, "00000100"},
    {14, "00000111"}, {15, "000011000"}, {16, "0000010111"}, {17, "0000011000"}, {18, "0000001000"},
    {19, "00001100111"}, {20, "00001101000"}, {21, "00001101100"}, {22, "00000110111"}, {23, "00000101000"},
    {24, "00000010111"}, {25, "00000011000"}, {26, "000011001010"}, {27, "000011001011"}, {28, "000011001100"},
    {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"}, {32, "000001101010"}, {33, "000001101011"},
    {34, "000011010010"}, {35, "000011010011"}, {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"},
    {39, "000011010111"}, {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"}, {48, "000001100100"},
    {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"}, {52, "000000100100"}, {53, "000000110111"},
    {54, "000000111000"}, {55, "000000100111"}, {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"},
    {59, "000000101011"}, {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"}, {128, "000011001000"}, {192, "000011001001"}, {256, "000001011011"}, {320, "000000110011"},
    {384, "000000110100"}, {448, "000000110101"}, {512, "0000001101100"}, {576, "0000001101101"},
    {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"}, {832, "0000001001101"},
    {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"}, {1088, "0000001110101"},
    {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"}, {1344, "0000001010011"},
    {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"}, {1600, "0000001011011"},
    {1664, "0000001100100"}, {1728, "0000001100101"}, {1792, "00000001000"}, {1856, "00000001100"},
    {1920, "00000001101"}, {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"}, {2368, "000000011100"},
    {2432, "000000011101"}, {2496, "000000011110"}, {2560, "000000011111"},
};
// clang-format on

constexpr uint32_t kLongestCode = 13;
constexpr uint32_t kEndOfLineZeros = 11;  // an end-of-line code is 11 zeros and a one; no run code has 8 zeros

// Every 13-bit window of the bits, to the code it starts with: the run in
// the high bits, the code's length in the low 4 bits; 0 for no code.
struct HuffmanLookup {
    uint32_t entries[2][1u << kLongestCode];
    HuffmanLookup() : entries{} {
        for (int colour = 0; colour < 2; ++colour) {
            uint32_t count = 0;
            const HuffmanCode* codes = DibHuffmanCodes(colour, count);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t code = 0;
                uint32_t length = 0;
                for (const char* bit = codes[i].bits; *bit != '\0'; ++bit, ++length) code = code << 1 | (*bit == '1');
                const uint32_t spare = kLongestCode - length;
                for (uint32_t tail = 0; tail < (1u << spare); ++tail)
                    entries[colour][code << spare | tail] = static_cast<uint32_t>(codes[i].run) << 4 | length;
            }
        }
    }
};

const HuffmanLookup& Lookup() {
    static const HuffmanLookup lookup;
    return lookup;
}

// Bits most significant first; past the end they read as 0.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t size) : bytes_(bytes), bits_(static_cast<uint64_t>(size) * 8) {}
    uint32_t Peek(uint32_t count) const {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value = value << 1 | BitAt(i);
        return value;
    }
    // The bit `offset` places ahead.
    uint32_t BitAt(uint64_t offset) const {
        const uint64_t at = position_ + offset;
        return at < bits_ ? (bytes_[at / 8] >> (7 - at % 8)) & 1u : 0;
    }
    void Skip(uint64_t count) { position_ += count; }
    uint64_t Left() const { return position_ < bits_ ? bits_ - position_ : 0; }

private:
    const uint8_t* bytes_;
    uint64_t bits_;
    uint64_t position_ = 0;
};

// Skips end-of-line codes and the fill before them. False when the bits
// end first.
bool SkipEndsOfLine(BitReader& reader) {
    for (;;) {
        uint64_t zeros = 0;
        while (zeros < reader.Left() && reader.BitAt(zeros) == 0) ++zeros;
        if (zeros >= reader.Left()) return false;
        if (zeros < kEndOfLineZeros) return true;
        reader.Skip(zeros + 1);
    }
}

template <class Sink>
void DecodeHuffman(const uint8_t* bits, size_t size, const DibLayout& layout, const DibPalette& palette, Sink& sink) {
    const HuffmanLookup& lookup = Lookup();
    BitReader reader(bits, size);
    uint32_t row = 0;
    uint32_t x = 0;
    bool broken = false;
    for (; row < layout.height && !broken; ++row) {
        x = 0;
        if (!SkipEndsOfLine(reader)) break;
        for (int colour = 0; x < layout.width; colour ^= 1) {
            // A run: make-up codes, then the terminating code.
            uint64_t run = 0;
            for (;;) {
                const uint32_t entry = lookup.entries[colour][reader.Peek(kLongestCode)];
                const uint32_t length = entry & 15;
                if (entry == 0 || length > reader.Left()) {
                    broken = true;
                    break;
                }
                reader.Skip(length);
                run += entry >> 4;
                if ((entry >> 4) < 64) break;
            }
            if (broken) break;
            const uint32_t room = layout.width - x;
            const uint32_t n = run < room ? static_cast<uint32_t>(run) : room;
            sink.Fill(row, x, n, palette.pixels[colour]);
            x += n;
        }
        if (broken) break;
    }
    // The rest of a row cut short, and the rows not reached.
    if (row < layout.height) {
        sink.Skip(row, x, layout.width - x);
        sink.SkipRows(row + 1, layout.height - (row + 1), layout.width);
    }
}

}  // namespace

const HuffmanCode* DibHuffmanCodes(int colour, uint32_t& count) {
    if (colour == 0) {
        count = sizeof kWhiteCodes / sizeof kWhiteCodes[0];
        return kWhiteCodes;
    }
    count = sizeof kBlackCodes / sizeof kBlackCodes[0];
    return kBlackCodes;
}

void DibRenderHuffman(const uint8_t* dib, const DibLayout& layout, const DibPalette& palette,
                      const RgbaTarget& target) {
    TargetSink sink(target);
    DecodeHuffman(dib + layout.bitsOffset, layout.bitsSize, layout, palette, sink);
}

bool DibHuffmanLeavesGaps(const uint8_t* dib, const DibLayout& layout) {
    GapSink sink;
    DibPalette palette{};
    DecodeHuffman(dib + layout.bitsOffset, layout.bitsSize, layout, palette, sink);
    return sink.gaps;
}

}  // namespace grafio
