#include "dib/dib_builder.h"

#include <cstring>

#include "platform/failure.h"

namespace grafio {
namespace {

constexpr uint16_t kResultFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr uint64_t kMaxBlockSize = UINT32_MAX;

}  // namespace

std::optional<uint32_t> DibStride(uint32_t width, uint32_t bitCount) {
    uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    if (stride > kMaxBlockSize) return std::nullopt;
    return static_cast<uint32_t>(stride);
}

std::optional<uint32_t> DibBlockSize(uint32_t width, uint32_t height, uint32_t bitCount, uint32_t colourCount) {
    if (width > INT32_MAX || height > INT32_MAX || colourCount > 256) return std::nullopt;
    std::optional<uint32_t> stride = DibStride(width, bitCount);
    if (!stride) return std::nullopt;
    uint64_t size = kInfoHeaderSize + 4ull * colourCount + static_cast<uint64_t>(*stride) * height;
    if (size > kMaxBlockSize) return std::nullopt;
    return static_cast<uint32_t>(size);
}

uint32_t DibColourEntries(const BITMAPINFOHEADER& header, uint32_t supplied) {
    uint32_t wanted;
    if (header.biClrUsed != 0)
        wanted = header.biClrUsed;
    else if (header.biBitCount <= 8)
        wanted = 1u << header.biBitCount;
    else
        wanted = 0;
    return wanted < supplied ? wanted : supplied;
}

// Checks every size and the limits and fills the header; nothing is held.
bool DibBuilder::Check(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount) {
    first_.Reset();
    final_.Reset();
    // The final block holds at most all colourCount entries, so this bounds
    // it; the readers never carry fewer, so it is the block's size too.
    const std::optional<uint32_t> blockSize = DibBlockSize(width, height, bitCount, colourCount);
    if (!blockSize) {
        NoteFailureFormat(
            GRAFIO_ERROR_TOO_LARGE, "a %lu x %lu image at %u bits per pixel does not fit in a 4 GiB block",
            static_cast<unsigned long>(width), static_cast<unsigned long>(height), static_cast<unsigned>(bitCount));
        return false;
    }
    // Refused before anything is allocated.
    if (!WithinReadLimits(uint64_t{width} * height, *blockSize)) return false;
    const uint32_t stride = *DibStride(width, bitCount);
    stride_ = stride;
    colourCount_ = colourCount;
    header_ = BITMAPINFOHEADER{};
    header_.biSize = kInfoHeaderSize;
    header_.biWidth = static_cast<int32_t>(width);
    header_.biHeight = static_cast<int32_t>(height);
    header_.biPlanes = 1;
    header_.biBitCount = bitCount;
    header_.biCompression = BI_RGB;
    header_.biSizeImage = stride * height;
    header_.biClrUsed = colourCount;
    header_.biClrImportant = colourCount;
    return true;
}

bool DibBuilder::Begin(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount) {
    whole_ = false;
    return Check(width, height, bitCount, colourCount) &&
           first_.Allocate(kResultFlags, kInfoHeaderSize + 4 * colourCount);
}

bool DibBuilder::BeginWhole(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t colourCount, Pixels pixels) {
    whole_ = true;
    if (!Check(width, height, bitCount, colourCount)) return false;
    // Check bounded the block with all colourCount entries. The header and
    // every entry are written here or by the reader, so only the pixel area
    // could need zeroing.
    const uint16_t flags = pixels == Pixels::Zeroed ? kResultFlags : GMEM_MOVEABLE;
    if (!final_.Allocate(flags, kInfoHeaderSize + 4 * colourCount + header_.biSizeImage)) return false;
    std::memcpy(final_.Bytes(), &header_, sizeof header_);
    return true;
}

uint8_t* DibBuilder::Table() const {
    uint8_t* block = whole_ ? final_.Bytes() : first_.Bytes();
    return block == nullptr ? nullptr : block + kInfoHeaderSize;
}

void DibBuilder::SetColour(uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* const table = Table();
    if (index >= colourCount_ || table == nullptr) return;
    const RGBQUAD entry{blue, green, red, 0};
    std::memcpy(table + size_t{4} * index, &entry, sizeof entry);
}

void DibBuilder::SetColours(const uint8_t* triples, uint32_t count) {
    uint8_t* table = Table();
    if (table == nullptr) return;
    if (count > colourCount_) count = colourCount_;
    for (uint32_t i = 0; i < count; ++i, table += 4, triples += 3) {
        table[0] = triples[2];
        table[1] = triples[1];
        table[2] = triples[0];
        table[3] = 0;
    }
}

uint8_t* DibBuilder::Finish(Pixels pixels) {
    if (whole_)
        return final_.Bytes() == nullptr ? nullptr : final_.Bytes() + kInfoHeaderSize + size_t{4} * colourCount_;
    if (first_.Bytes() == nullptr) return nullptr;
    if (header_.biClrUsed > colourCount_) header_.biClrUsed = colourCount_;
    std::memcpy(first_.Bytes(), &header_, sizeof header_);
    const uint32_t entries = DibColourEntries(header_, colourCount_);
    const uint32_t headAndTable = kInfoHeaderSize + 4 * entries;
    // Begin checked the bound with all colourCount entries; `entries` is
    // never more.
    const uint32_t finalSize = headAndTable + header_.biSizeImage;
    // Zeroing a large area costs a pass over memory of its own.
    const uint16_t flags = pixels == Pixels::Zeroed ? kResultFlags : GMEM_MOVEABLE;
    if (!final_.Allocate(flags, finalSize)) {
        first_.Reset();
        return nullptr;
    }
    std::memcpy(final_.Bytes(), first_.Bytes(), headAndTable);
    first_.Reset();
    return final_.Bytes() + headAndTable;
}

}  // namespace grafio
