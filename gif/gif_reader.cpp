// READGIFFILE: the first image of a GIF file as a DIB result block, at 1, 4
// or 8 bits per pixel with 2, 16 or 256 colour entries. Extensions are
// skipped unread; nothing after the first image is looked at.
#include "gif/gif_reader.h"

#include "dib/dib_builder.h"
#include "gif/gif_stream.h"
#include "platform/failure.h"

namespace grafio {
namespace {

// Zeroing a block up front costs a pass over it of its own, which small
// areas save by having their unreached rows cleared at the end instead.
// Large ones keep a zeroed block: that comes as fresh pages, and a file
// that announces a huge image but stops early must not page in all of it.
constexpr uint64_t kGifUnzeroedAreaLimit = 64u << 10;

// Closes the byte source on every way out of a call that opened it.
class SourceCloser {
public:
    explicit SourceCloser(GifByteSource& source) : source_(source) {}
    ~SourceCloser() { GifCloseSource(source_); }
    SourceCloser(const SourceCloser&) = delete;
    SourceCloser& operator=(const SourceCloser&) = delete;

private:
    GifByteSource& source_;
};

// The image after its introducer; the table read from the header, if any,
// is in the store with `globalEntries` entries (0 for none).
HGLOBAL ReadImage(GifDecoder& decoder, uint32_t globalEntries, const GifPackers& packers) {
    GifImageDescriptor descriptor;
    if (!GifReadDescriptor(decoder.byteSource, descriptor)) return 0;
    const uint32_t width = descriptor.width;
    const uint32_t height = descriptor.height;

    uint32_t tableEntries = globalEntries;
    if (descriptor.flags & kGifColourTableFlag) {
        tableEntries = GifTableEntries(descriptor.flags);
        if (!GifReadColourTable(decoder, tableEntries)) return 0;
    }
    if (tableEntries == 0) {
        NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF image has no colour table, global or local");
        return 0;
    }
    if (width == 0 || height == 0) {
        NoteFailureFormat(GRAFIO_ERROR_NO_IMAGE, "GIF image of %u x %u pixels", width, height);
        return 0;
    }

    const uint32_t colourCount = GifColourCountFor(tableEntries);
    GifRaster& raster = decoder.raster;
    RasterSetUp(raster, width, height, colourCount, (descriptor.flags & kGifInterlaceFlag) != 0, packers);
    const uint16_t bitCount = static_cast<uint16_t>(8 / raster.pixelsPerByte);

    // Every entry comes from the store (those the file does not supply are
    // zero there), so the block is made in one stage. A pixel area below
    // kGifUnzeroedAreaLimit is not zeroed first: the decoder writes whole
    // rows with their padding, and the rows it does not reach are cleared
    // afterwards.
    const uint64_t areaBytes = uint64_t{raster.bytesPerRow} * height;
    const bool writtenWhole = areaBytes < kGifUnzeroedAreaLimit;
    DibBuilder dib;
    if (!dib.BeginWhole(width, height, bitCount, colourCount,
                        writtenWhole ? DibBuilder::Pixels::WrittenWhole : DibBuilder::Pixels::Zeroed)) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF image's block");
        return 0;
    }
    dib.SetColours(decoder.colourStore.triples, colourCount);
    uint8_t* const pixels = dib.Finish();
    if (pixels == nullptr || dib.Stride() != raster.bytesPerRow) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF image's block");
        return 0;
    }

    LockedBlock lineBlock;
    if (width <= kGifDecoderLineWidth) {
        decoder.lzw.lineBuffer = decoder.lineBuffer;
        decoder.lzw.lineBufferSize = sizeof decoder.lineBuffer;
    } else {
        if (!lineBlock.Allocate(GMEM_MOVEABLE, LzwLineBufferBytes(width))) {
            NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF decoder's line buffer");
            return 0;
        }
        decoder.lzw.lineBuffer = lineBlock.Bytes();
        decoder.lzw.lineBufferSize = lineBlock.Size();
    }
    raster.pixels = pixels;
    const int16_t decoded = LzwDecodeImage(decoder, width);
    // Only a block that is returned needs its unreached rows cleared.
    const bool returned = decoded != kLzwEndOfFile && decoded != kLzwBadCodeSize && raster.nextRow != 0;
    if (writtenWhole && returned) RasterClearRowsFrom(raster, raster.nextRow);
    raster.pixels = nullptr;
    decoder.lzw.lineBuffer = nullptr;
    // No code size, or not one whole row: nothing was read that is worth
    // returning. Otherwise rows the data did not reach stay 0.
    if (decoded == kLzwEndOfFile) {
        GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the GIF image data");
        return 0;
    }
    if (decoded == kLzwBadCodeSize) {
        NoteFailureFormat(GRAFIO_ERROR_CORRUPT, "GIF minimum code size %u", decoder.lzw.minimumCodeSize);
        return 0;
    }
    if (raster.nextRow == 0) {
        // Whether the data ran into the end of the file or were merely
        // short: the next byte tells.
        if (decoder.lzw.dataEnded && GifGetByte(decoder.byteSource) == kGifEndOfFile)
            GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the first row of the GIF image");
        else
            NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF image data end before its first row");
        return 0;
    }
    return dib.Release();
}

}  // namespace

HGLOBAL GifReadFirstImage(GifDecoder& decoder, const GifPackers& packers) {
    SourceCloser closer(decoder.byteSource);
    decoder.raster.nextRow = 0;
    GifScreen screen;
    if (!GifReadHeader(decoder, screen)) return 0;
    for (;;) {
        const int16_t introducer = GifGetByte(decoder.byteSource);
        if (introducer == kGifExtensionIntroducer) {
            GifReadExtension(decoder.byteSource, nullptr);
        } else if (introducer == kGifImageIntroducer) {
            return ReadImage(decoder, screen.globalEntries, packers);
        } else if (introducer == kGifTrailer) {
            NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF file ends (trailer) before any image");
            return 0;
        } else if (introducer == kGifEndOfFile) {
            GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the first GIF image");
            return 0;
        } else {
            NoteFailureFormat(GRAFIO_ERROR_CORRUPT,
                              "GIF block introducer 0x%02X where an extension, image or trailer belongs",
                              static_cast<unsigned>(introducer));
            return 0;
        }
    }
}

HGLOBAL ReadGifFile(const char* path) {
    GifDecoderBlock block;
    if (!block.Allocate()) return 0;
    GifDecoder& decoder = block.Decoder();
    if (!GifOpenSource(decoder.byteSource, path, decoder.readBuffer)) return 0;
    return GifReadFirstImage(decoder);
}

}  // namespace grafio
