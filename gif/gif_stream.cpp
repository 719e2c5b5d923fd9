#include "gif/gif_stream.h"

#include <cstdio>
#include <cstring>

#include "platform/failure.h"
#include "platform/little_endian.h"

namespace grafio {
namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint32_t kHeaderWidthOffset = 6;
constexpr uint32_t kHeaderHeightOffset = 8;
constexpr uint32_t kHeaderFlagsOffset = 10;
constexpr uint32_t kHeaderBackgroundOffset = 11;
constexpr uint16_t kDescriptorSize = 9;

constexpr uint8_t kVersionDigitLow = 0x30, kVersionDigitHigh = 0x39;
constexpr uint8_t kVersionLetterLow = 0x41, kVersionLetterHigh = 0x7A;

constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint16_t kGraphicControlSize = 4;
constexpr uint8_t kTransparentFlag = 0x01;
constexpr uint16_t kApplicationIdSize = 11;
constexpr uint8_t kLoopSubBlockId = 1;

// Whether the first `count` header bytes can begin a GIF signature.
bool SignatureFits(const uint8_t* header, uint32_t count) {
    static const char kLetters[] = "GIF";
    for (uint32_t i = 0; i < count && i < 3; ++i)
        if (header[i] != static_cast<uint8_t>(kLetters[i])) return false;
    for (uint32_t i = 3; i < count && i < 5; ++i)
        if (header[i] < kVersionDigitLow || header[i] > kVersionDigitHigh) return false;
    return count < 6 || (header[5] >= kVersionLetterLow && header[5] <= kVersionLetterHigh);
}

// The looping sub-block of NETSCAPE2.0 and its alias ANIMEXTS1.0.
bool IsLoopingApplication(const uint8_t* id) {
    return std::memcmp(id, "NETSCAPE2.0", kApplicationIdSize) == 0 ||
           std::memcmp(id, "ANIMEXTS1.0", kApplicationIdSize) == 0;
}

}  // namespace

void GifNoteEnd(int code, const char* text) {
    if (NotedFailure() != GRAFIO_ERROR_READ) NoteFailure(code, text);
}

uint32_t GifTableEntries(uint8_t flags) { return 2u << (flags & kGifTableSizeBits); }

uint32_t GifColourCountFor(uint32_t tableEntries) {
    if (tableEntries <= 2) return 2;
    if (tableEntries <= 16) return 16;
    return 256;
}

bool GifReadColourTable(GifDecoder& decoder, uint32_t entries) {
    GifColourStore& store = decoder.colourStore;
    std::memset(store.triples, 0, sizeof store.triples);
    const uint16_t bytes = static_cast<uint16_t>(3 * entries);
    if (GifReadBytes(decoder.byteSource, bytes, store.triples) == static_cast<int16_t>(bytes)) return true;
    char text[64];
    std::snprintf(text, sizeof text, "file ends inside a GIF colour table of %u entries", entries);
    GifNoteEnd(GRAFIO_ERROR_TRUNCATED, text);
    return false;
}

bool GifReadHeader(GifDecoder& decoder, GifScreen& screen) {
    uint8_t header[kHeaderSize];
    for (uint32_t i = 0; i < kHeaderSize; ++i) {
        const int16_t byte = GifGetByte(decoder.byteSource);
        if (byte == kGifEndOfFile) {
            if (i == 0)
                GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "the file is empty");
            else if (!SignatureFits(header, i))
                GifNoteEnd(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF file (no GIF signature)");
            else
                GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends inside the GIF header");
            return false;
        }
        header[i] = static_cast<uint8_t>(byte);
    }
    if (!SignatureFits(header, kHeaderSize)) {
        NoteFailure(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF file (no GIF signature)");
        return false;
    }
    screen.width = ReadLe16(header + kHeaderWidthOffset);
    screen.height = ReadLe16(header + kHeaderHeightOffset);
    screen.backgroundIndex = header[kHeaderBackgroundOffset];
    screen.globalEntries = 0;
    // Colours of an earlier read never show: every entry the file does not
    // supply is zero.
    std::memset(decoder.colourStore.triples, 0, sizeof decoder.colourStore.triples);
    const uint8_t flags = header[kHeaderFlagsOffset];
    if (flags & kGifColourTableFlag) {
        screen.globalEntries = GifTableEntries(flags);
        if (!GifReadColourTable(decoder, screen.globalEntries)) return false;
    }
    return true;
}

void GifReadExtension(GifByteSource& source, GifExtensionInfo* info) {
    const int16_t label = GifGetByte(source);
    uint8_t block[255];
    bool first = true;
    bool looping = false;
    for (;;) {
        const int16_t length = GifGetByte(source);
        if (length <= 0) return;
        const auto count = static_cast<uint16_t>(length);
        if (info == nullptr) {
            GifReadBytes(source, count, nullptr);
            continue;
        }
        if (GifReadBytes(source, count, block) != length) return;  // the file ended: seen at the next introducer
        if (label == kGraphicControlLabel && first && count >= kGraphicControlSize) {
            info->hasControl = true;
            info->disposal = (block[0] >> 2) & 7;
            info->delay = ReadLe16(block + 1);
            info->transparentIndex = (block[0] & kTransparentFlag) ? block[3] : -1;
        } else if (label == kApplicationLabel && first) {
            looping = count == kApplicationIdSize && IsLoopingApplication(block);
        } else if (looping && count >= 3 && (block[0] & 7) == kLoopSubBlockId) {
            info->loopCount = static_cast<int32_t>(ReadLe16(block + 1));
        }
        first = false;
    }
}

bool GifReadDescriptor(GifByteSource& source, GifImageDescriptor& descriptor) {
    uint8_t bytes[kDescriptorSize];
    if (GifReadBytes(source, kDescriptorSize, bytes) != kDescriptorSize) {
        GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends inside a GIF image descriptor");
        return false;
    }
    descriptor.left = ReadLe16(bytes);
    descriptor.top = ReadLe16(bytes + 2);
    descriptor.width = ReadLe16(bytes + 4);
    descriptor.height = ReadLe16(bytes + 6);
    descriptor.flags = bytes[8];
    return true;
}

void GifSkipSubBlocks(GifByteSource& source) {
    for (;;) {
        const int16_t length = GifGetByte(source);
        if (length <= 0) return;
        if (GifReadBytes(source, static_cast<uint16_t>(length), nullptr) == kGifEndOfFile) return;
    }
}

}  // namespace grafio
