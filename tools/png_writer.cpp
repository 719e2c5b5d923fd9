#include "tools/png_writer.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "tools/png_filter.h"

namespace grafio::cli {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kLargestDimension = 0x7FFFFFFF;
// Under AddressSanitizer every buffer comes from the heap, so that the
// sanitizer guards its bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// IDAT and fdAT chunks of 1 MiB: few enough that their 12 bytes each do not
// count, small enough for any reader's buffers.
constexpr size_t kDataChunkBytes = size_t{1} << 20;

void PutBe16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
void PutBe32(uint8_t* p, uint32_t value) {
    PutBe16(p, value >> 16);
    PutBe16(p + 2, value);
}

uint32_t Channels(PngColourType type) {
    switch (type) {
        case PngColourType::Grey:
        case PngColourType::Indexed: return 1;
        case PngColourType::GreyAlpha: return 2;
        case PngColourType::Rgb: return 3;
        case PngColourType::Rgba: return 4;
    }
    return 0;
}

bool DepthAllowed(PngColourType type, uint32_t depth) {
    switch (type) {
        case PngColourType::Grey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case PngColourType::Indexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case PngColourType::Rgb:
        case PngColourType::GreyAlpha:
        case PngColourType::Rgba: return depth == 8 || depth == 16;
    }
    return false;
}

// Empty when PNG allows the header; else what is wrong with it.
std::string HeaderProblem(const PngHeader& header) {
    if (header.width == 0 || header.height == 0) return "a PNG has at least one row and one column";
    if (header.width > kLargestDimension || header.height > kLargestDimension) return "too large for PNG";
    if (Channels(header.colourType) == 0) return "no such PNG colour type";
    if (!DepthAllowed(header.colourType, header.bitDepth)) return "no such PNG bit depth for the colour type";
    const bool indexed = header.colourType == PngColourType::Indexed;
    if (indexed != !header.palette.empty()) return "a palette is for an indexed picture, and it needs one";
    if (header.palette.size() > std::min<size_t>(256, size_t{1} << header.bitDepth))
        return "more palette entries than the bit depth can reach";
    if (header.paletteAlpha.size() > header.palette.size()) return "more palette alphas than palette entries";
    if (header.haveColourKey) {
        if (header.colourType != PngColourType::Grey && header.colourType != PngColourType::Rgb)
            return "a transparent colour is for grey or RGB pictures";
        const uint32_t largest = (1u << header.bitDepth) - 1;
        if (header.keyRed > largest || header.keyGreen > largest || header.keyBlue > largest)
            return "the transparent colour is out of the bit depth's range";
    }
    if (header.xPixelsPerMetre > kLargestDimension || header.yPixelsPerMetre > kLargestDimension)
        return "pixels per metre too large for PNG";
    return {};
}

PngFilterChoice EffectiveFilter(const PngOptions& options, const PngHeader& header) {
    if (options.filter != PngFilterChoice::Automatic) return options.filter;
    if (options.level == 0 || header.colourType == PngColourType::Indexed || header.bitDepth < 8)
        return PngFilterChoice::None;
    return PngFilterChoice::Adaptive;
}

}  // namespace

bool PngFdSink::Write(const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd_, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool PngStdioSink::Write(const uint8_t* bytes, size_t count) { return std::fwrite(bytes, 1, count, stream_) == count; }

bool PngMemorySink::Write(const uint8_t* bytes, size_t count) {
    try {
        this->bytes.insert(this->bytes.end(), bytes, bytes + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

PngRows PngRows::InMemory(const uint8_t* top, ptrdiff_t stride) {
    PngRows rows;
    rows.top = top;
    rows.stride = stride;
    return rows;
}

PngRows PngRows::Made(std::function<void(uint32_t y, uint8_t* row)> fill) {
    PngRows rows;
    rows.fill = std::move(fill);
    return rows;
}

bool PngBuffer::Reserve(size_t size) {
    if (size <= capacity_) return true;
    Release();
    // Below a few huge pages the heap does as well.
    constexpr size_t kHugePage = size_t{2} << 20;
    if (!kSanitized && size >= 2 * kHugePage && size <= std::numeric_limits<size_t>::max() - 2 * kHugePage) {
        const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
        void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const auto address = reinterpret_cast<uintptr_t>(raw);
            data_ = static_cast<uint8_t*>(raw) + (kHugePage - address % kHugePage) % kHugePage;
#ifdef MADV_HUGEPAGE
            ::madvise(data_, length - kHugePage, MADV_HUGEPAGE);  // only a hint
#endif
            capacity_ = size;
            mapped_ = length;
            mappedAt_ = raw;
            return true;
        }
    }
    data_ = new (std::nothrow) uint8_t[size];
    if (data_ == nullptr) return false;
    capacity_ = size;
    return true;
}

void PngBuffer::Release() {
    if (mapped_ != 0)
        ::munmap(mappedAt_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    mappedAt_ = nullptr;
    capacity_ = 0;
    mapped_ = 0;
}

uint64_t PngRowBytes(const PngHeader& header, uint32_t width) {
    return (static_cast<uint64_t>(width) * Channels(header.colourType) * header.bitDepth + 7) / 8;
}

PngWriter::PngWriter(PngSink& sink, const PngOptions& options) : sink_(sink), options_(options) {}

PngWriter::~PngWriter() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

bool PngWriter::Fail(const std::string& why) {
    if (stage_ != Stage::Failed) error_ = why;
    stage_ = Stage::Failed;
    return false;
}

bool PngWriter::Begin(const PngHeader& header) { return Start(header, 0, 0); }

bool PngWriter::BeginAnimation(const PngHeader& header, uint32_t frameCount, uint32_t plays) {
    if (frameCount == 0 || frameCount > kLargestDimension) return Fail("an animation has 1 to 2^31 - 1 frames");
    if (plays > kLargestDimension) return Fail("too many plays for APNG");
    return Start(header, frameCount, plays);
}

bool PngWriter::Start(const PngHeader& header, uint32_t frameCount, uint32_t plays) {
    if (stage_ == Stage::Failed) return false;
    if (stage_ != Stage::Idle) return Fail("the PNG is already begun");
    if (options_.level != kPngLevelBySize && (options_.level < kPngFastestLevel || options_.level > kPngSmallestLevel))
        return Fail("the compression level is from 0 to 12");
    const std::string problem = HeaderProblem(header);
    if (!problem.empty()) return Fail(problem);
    header_ = header;
    animated_ = frameCount != 0;
    framesPromised_ = frameCount;

    if (!sink_.Write(kSignature, sizeof kSignature)) return Fail("cannot write the PNG");
    uint8_t ihdr[13];
    PutBe32(ihdr, header.width);
    PutBe32(ihdr + 4, header.height);
    ihdr[8] = header.bitDepth;
    ihdr[9] = static_cast<uint8_t>(header.colourType);
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the five filters
    ihdr[12] = 0;  // not interlaced
    if (!WriteChunk("IHDR", ihdr, sizeof ihdr)) return false;
    if (animated_) {
        uint8_t actl[8];
        PutBe32(actl, frameCount);
        PutBe32(actl + 4, plays);
        if (!WriteChunk("acTL", actl, sizeof actl)) return false;
    }
    if (!header.palette.empty()) {
        std::vector<uint8_t> plte;
        for (const PngColour& colour : header.palette) plte.insert(plte.end(), {colour.red, colour.green, colour.blue});
        if (!WriteChunk("PLTE", plte.data(), plte.size())) return false;
    }
    if (!header.paletteAlpha.empty() && !WriteChunk("tRNS", header.paletteAlpha.data(), header.paletteAlpha.size()))
        return false;
    if (header.haveColourKey) {
        uint8_t key[6];
        PutBe16(key, header.keyRed);
        PutBe16(key + 2, header.keyGreen);
        PutBe16(key + 4, header.keyBlue);
        if (!WriteChunk("tRNS", key, header.colourType == PngColourType::Grey ? 2 : 6)) return false;
    }
    // After the palette, as libpng writes it.
    if (header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0) {
        uint8_t phys[9];
        PutBe32(phys, header.xPixelsPerMetre);
        PutBe32(phys + 4, header.yPixelsPerMetre);
        phys[8] = 1;  // the unit is the metre
        if (!WriteChunk("pHYs", phys, sizeof phys)) return false;
    }
    stage_ = Stage::Started;
    return true;
}

bool PngWriter::WriteChunk(const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    // (libdeflate_crc32 of a null pointer is the initial value, whatever
    // the CRC so far.)
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    PutBe32(tail, crc);
    if (!sink_.Write(head, sizeof head) || (size > 0 && !sink_.Write(data, size)) || !sink_.Write(tail, sizeof tail))
        return Fail("cannot write the PNG");
    return true;
}

bool PngWriter::Compress(uint32_t width, uint32_t height, const PngRows& rows, size_t& compressedSize) {
    const uint64_t rowBytes64 = PngRowBytes(header_, width);
    // Room for the compressed stream too, which may be a little larger.
    if (rowBytes64 + 1 > std::numeric_limits<size_t>::max() / 4 / height) return Fail("too large to hold in memory");
    const auto rowBytes = static_cast<size_t>(rowBytes64);
    const size_t lineBytes = rowBytes + 1;  // the filter type first
    const size_t total = lineBytes * height;
    const size_t pixelBytes = std::max<size_t>(1, Channels(header_.colourType) * header_.bitDepth / 8);
    const uint64_t usedBits = static_cast<uint64_t>(width) * Channels(header_.colourType) * header_.bitDepth;
    const auto spareBits = static_cast<uint32_t>(rowBytes64 * 8 - usedBits);
    const auto lastByteMask = static_cast<uint8_t>(0xFF << spareBits);
    if (!filtered_.Reserve(total)) return Fail("not enough memory");
    try {
        // Two rows as given and a row of zeros above the first.
        rowSpace_.assign(3 * rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return Fail("not enough memory");
    }
    uint8_t* given[2] = {rowSpace_.data(), rowSpace_.data() + rowBytes};
    const uint8_t* prior = rowSpace_.data() + 2 * rowBytes;

    const PngFilterChoice choice = EffectiveFilter(options_, header_);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = filtered_.data() + static_cast<size_t>(y) * lineBytes;
        const uint8_t* row = nullptr;
        if (choice == PngFilterChoice::None) {
            line[0] = 0;
            if (rows.fill)
                rows.fill(y, line + 1);
            else
                std::memcpy(line + 1, rows.top + static_cast<ptrdiff_t>(y) * rows.stride, rowBytes);
            line[rowBytes] &= lastByteMask;
            continue;
        }
        if (rows.fill) {
            rows.fill(y, given[y & 1]);
            given[y & 1][rowBytes - 1] &= lastByteMask;
            row = given[y & 1];
        } else {
            row = rows.top + static_cast<ptrdiff_t>(y) * rows.stride;
            if (spareBits != 0) {
                std::memcpy(given[y & 1], row, rowBytes);
                given[y & 1][rowBytes - 1] &= lastByteMask;
                row = given[y & 1];
            }
        }
        PngFilter filter = PngFilter::None;
        switch (choice) {
            case PngFilterChoice::Adaptive: filter = PngFilterBest(row, prior, rowBytes, pixelBytes, line + 1); break;
            case PngFilterChoice::Sub: filter = PngFilter::Sub; break;
            case PngFilterChoice::Up: filter = PngFilter::Up; break;
            case PngFilterChoice::Average: filter = PngFilter::Average; break;
            case PngFilterChoice::Paeth: filter = PngFilter::Paeth; break;
            default: break;
        }
        if (choice != PngFilterChoice::Adaptive) PngFilterRow(filter, row, prior, rowBytes, pixelBytes, line + 1);
        line[0] = static_cast<uint8_t>(filter);
        prior = row;
    }

    const int level = options_.level != kPngLevelBySize ? options_.level
                      : total <= kPngSmallPicture       ? kPngSmallPictureLevel
                                                        : kPngLargePictureLevel;
    if (compressor_ == nullptr || compressorLevel_ != level) {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
        compressor_ = libdeflate_alloc_compressor(level);
        compressorLevel_ = level;
        if (compressor_ == nullptr) return Fail("not enough memory");
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor_, total);
    if (!compressed_.Reserve(bound)) return Fail("not enough memory");
    compressedSize = libdeflate_zlib_compress(compressor_, filtered_.data(), total, compressed_.data(), bound);
    if (compressedSize == 0) return Fail("compression failed");
    return true;
}

bool PngWriter::WriteImageData(size_t compressedSize, bool asFrameData) {
    for (size_t at = 0; at < compressedSize; at += kDataChunkBytes) {
        const size_t size = std::min(kDataChunkBytes, compressedSize - at);
        const uint8_t* data = compressed_.data() + at;
        if (!asFrameData) {
            if (!WriteChunk("IDAT", data, size)) return false;
            continue;
        }
        // fdAT: the sequence number, then the data as in IDAT.
        uint8_t head[12];
        PutBe32(head, static_cast<uint32_t>(size + 4));
        static const uint8_t kFrameData[4] = {'f', 'd', 'A', 'T'};
        std::memcpy(head + 4, kFrameData, 4);
        PutBe32(head + 8, sequence_++);
        uint8_t tail[4];
        PutBe32(tail, libdeflate_crc32(libdeflate_crc32(0, head + 4, 8), data, size));
        if (!sink_.Write(head, sizeof head) || !sink_.Write(data, size) || !sink_.Write(tail, sizeof tail))
            return Fail("cannot write the PNG");
    }
    return true;
}

bool PngWriter::WriteImage(const PngRows& rows) {
    if (stage_ == Stage::Failed) return false;
    if (stage_ != Stage::Started) return Fail("the picture goes after Begin, once, and before any frame");
    size_t size = 0;
    if (!Compress(header_.width, header_.height, rows, size) || !WriteImageData(size, false)) return false;
    stage_ = Stage::Pictured;
    return true;
}

bool PngWriter::WriteFrameControl(const PngFrame& frame) {
    uint8_t fctl[26];
    PutBe32(fctl, sequence_++);
    PutBe32(fctl + 4, frame.width);
    PutBe32(fctl + 8, frame.height);
    PutBe32(fctl + 12, frame.x);
    PutBe32(fctl + 16, frame.y);
    PutBe16(fctl + 20, frame.delayNumerator);
    PutBe16(fctl + 22, frame.delayDenominator);
    fctl[24] = static_cast<uint8_t>(frame.dispose);
    fctl[25] = static_cast<uint8_t>(frame.blend);
    return WriteChunk("fcTL", fctl, sizeof fctl);
}

bool PngWriter::WriteFrame(const PngFrame& frame, const PngRows& rows) {
    if (stage_ == Stage::Failed) return false;
    if (!animated_ || stage_ == Stage::Idle || stage_ == Stage::Finished)
        return Fail("frames go between BeginAnimation and Finish");
    if (framesWritten_ == framesPromised_) return Fail("more frames than the animation was begun with");
    if (frame.width == 0 || frame.height == 0 || static_cast<uint64_t>(frame.x) + frame.width > header_.width ||
        static_cast<uint64_t>(frame.y) + frame.height > header_.height)
        return Fail("the frame does not lie within the canvas");
    if (static_cast<uint8_t>(frame.dispose) > 2 || static_cast<uint8_t>(frame.blend) > 1)
        return Fail("no such dispose or blend operation");
    // Without a separate picture, the first frame is the picture.
    const bool isPicture = stage_ == Stage::Started;
    if (isPicture && (frame.x != 0 || frame.y != 0 || frame.width != header_.width || frame.height != header_.height))
        return Fail("the first frame is the picture and must cover the canvas");
    size_t size = 0;
    if (!Compress(frame.width, frame.height, rows, size)) return false;
    if (!WriteFrameControl(frame) || !WriteImageData(size, !isPicture)) return false;
    ++framesWritten_;
    stage_ = Stage::Animating;
    return true;
}

bool PngWriter::Finish() {
    if (stage_ == Stage::Failed) return false;
    if (stage_ == Stage::Finished) return Fail("the PNG is already finished");
    const bool complete = animated_ ? framesWritten_ == framesPromised_ : stage_ == Stage::Pictured;
    if (!complete) return Fail(animated_ ? "fewer frames than the animation was begun with" : "no picture written");
    if (!WriteChunk("IEND", nullptr, 0)) return false;
    stage_ = Stage::Finished;
    return true;
}

}  // namespace grafio::cli
