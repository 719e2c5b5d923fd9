#include "gif/gif_animation.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/failure.h"

namespace grafio {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kTransparent = 0;  // also what marks the transparent index in canvasColours
constexpr uint32_t kRestoreBackground = 2;
constexpr uint32_t kRestorePrevious = 3;

// A colour-table entry as a canvas word: R, G, B, A in memory order.
uint32_t CanvasWord(const uint8_t* rgb) {
    return rgb[0] | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16) | kOpaque;
}

uint32_t Clip(uint32_t value, uint32_t limit) { return value < limit ? value : limit; }

}  // namespace

GifAnimation* GifOpenAnimation(HFILE file) {
    const HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(GifAnimation));
    void* const bytes = GlobalLock(handle);
    if (bytes == nullptr) {
        if (handle != 0) GlobalFree(handle);
        _lclose(file);
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for a GIF animation");
        return nullptr;
    }
    auto* const animation = new (bytes) GifAnimation;
    animation->ownBlock_ = handle;
    if (!animation->Open(file)) {
        GifCloseAnimation(animation);
        return nullptr;
    }
    return animation;
}

GifAnimation* GifOpenAnimation(const char* path) {
    OFSTRUCT openInfo;
    const HFILE file = OpenFile(path, &openInfo, OF_READ);
    if (file == HFILE_ERROR) return nullptr;  // the reason is noted by OpenFile
    return GifOpenAnimation(file);
}

void GifCloseAnimation(GifAnimation* animation) {
    if (animation == nullptr) return;
    const HGLOBAL handle = animation->ownBlock_;
    animation->~GifAnimation();
    GlobalUnlock(handle);
    GlobalFree(handle);
}

GifAnimation::~GifAnimation() {
    if (decoder_ != nullptr) GifCloseSource(decoder_->byteSource);
}

bool GifAnimation::Open(HFILE file) {
    if (!decoderBlock_.Allocate()) {
        _lclose(file);
        return false;
    }
    decoder_ = &decoderBlock_.Decoder();
    if (!GifAttachSource(decoder_->byteSource, file, decoder_->readBuffer)) return false;
    if (!lineBlock_.Allocate(GMEM_MOVEABLE, kLzwLineBufferSize)) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF decoder's line buffer");
        return false;
    }
    decoder_->lzw.lineBuffer = lineBlock_.Bytes();
    decoder_->lzw.lineBufferSize = lineBlock_.Size();
    if (!GifReadHeader(*decoder_, screen_)) return false;
    std::memcpy(globalTable_, decoder_->colourStore.triples, sizeof globalTable_);
    if (!ReadFrame(true)) return false;
    firstPending_ = true;
    return true;
}

int32_t GifAnimation::BackgroundIndex() const {
    return screen_.globalEntries != 0 ? static_cast<int32_t>(screen_.backgroundIndex) : -1;
}

bool GifAnimation::NextFrame(GifFrameInfo& frame) {
    if (firstPending_) {
        firstPending_ = false;
        frame = frame_;
        return true;
    }
    if (ended_) {
        if (endCode_ != GRAFIO_OK) NoteFailure(endCode_, endText_);
        return false;
    }
    ApplyDisposal();
    if (!ReadFrame(false)) return End();
    frame = frame_;
    return true;
}

bool GifAnimation::End() {
    ended_ = true;
    endCode_ = NotedFailure();
    std::snprintf(endText_, sizeof endText_, "%s", NotedFailureText());
    return false;
}

bool GifAnimation::ReadFrame(bool first) {
    GifByteSource& source = decoder_->byteSource;
    // A graphic control applies to the one image after it.
    extension_.hasControl = false;
    extension_.disposal = 0;
    extension_.delay = 0;
    extension_.transparentIndex = -1;
    for (;;) {
        const int16_t introducer = GifGetByte(source);
        if (introducer == kGifExtensionIntroducer) {
            GifReadExtension(source, &extension_);
        } else if (introducer == kGifImageIntroducer) {
            GifImageDescriptor descriptor;
            return GifReadDescriptor(source, descriptor) && DecodeImage(descriptor, first);
        } else if (introducer == kGifTrailer) {
            if (first) NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF file ends (trailer) before any image");
            return false;  // after the last frame: the plain end
        } else if (introducer == kGifEndOfFile) {
            GifNoteEnd(GRAFIO_ERROR_TRUNCATED,
                       first ? "file ends before the first GIF image" : "file ends before the GIF trailer");
            return false;
        } else {
            NoteFailureFormat(GRAFIO_ERROR_CORRUPT,
                              "GIF block introducer 0x%02X where an extension, image or trailer belongs",
                              static_cast<unsigned>(introducer));
            return false;
        }
    }
}

bool GifAnimation::DecodeImage(const GifImageDescriptor& descriptor, bool first) {
    GifDecoder& decoder = *decoder_;
    GifByteSource& source = decoder.byteSource;
    uint32_t tableEntries = screen_.globalEntries;
    if (descriptor.flags & kGifColourTableFlag) {
        tableEntries = GifTableEntries(descriptor.flags);
        if (!GifReadColourTable(decoder, tableEntries)) return false;
    } else {
        std::memcpy(decoder.colourStore.triples, globalTable_, sizeof globalTable_);
    }
    if (tableEntries == 0) {
        NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF image has no colour table, global or local");
        return false;
    }
    frame_ = GifFrameInfo{descriptor.left,
                          descriptor.top,
                          descriptor.width,
                          descriptor.height,
                          extension_.delay,
                          extension_.disposal,
                          extension_.transparentIndex,
                          (descriptor.flags & kGifInterlaceFlag) != 0};
    const uint32_t width = descriptor.width, height = descriptor.height;
    if (width == 0 || height == 0) {
        if (first) {
            NoteFailureFormat(GRAFIO_ERROR_NO_IMAGE, "GIF image of %u x %u pixels", width, height);
            return false;
        }
        // A later empty image is a frame that draws nothing (a pause).
        area_ = Area{0, 0, 0, 0};
        if (GifGetByte(source) == kGifEndOfFile) {
            GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the GIF image data");
            return false;
        }
        GifSkipSubBlocks(source);
        return true;
    }

    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > kGifMaxDecodedPixels - pixelsDecoded_) {
        NoteFailureFormat(GRAFIO_ERROR_LIMIT, "GIF animation would decode more than %llu pixels",
                          static_cast<unsigned long long>(kGifMaxDecodedPixels));
        return false;
    }
    if (!WithinReadLimits(pixels, 0)) return false;
    pixelsDecoded_ += pixels;
    if (first && !SetUpCanvas(descriptor)) return false;

    area_ = Area{Clip(descriptor.left, canvasWidth_), Clip(descriptor.top, canvasHeight_),
                 Clip(descriptor.left + width, canvasWidth_), Clip(descriptor.top + height, canvasHeight_)};
    if (frame_.disposal == kRestorePrevious) {
        if (saved_ == nullptr) {
            if (!savedBlock_.Allocate(GMEM_MOVEABLE, canvasBlock_.Size())) {
                NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF animation's saved canvas");
                return false;
            }
            saved_ = reinterpret_cast<uint32_t*>(savedBlock_.Bytes());
        }
        CopyArea(saved_, canvas_, area_);
    }

    PrepareColours(tableEntries, frame_.transparentIndex);
    GifRaster& raster = decoder.raster;
    RasterSetUpCanvas(raster, width, height, frame_.interlaced, canvas_, canvasWidth_, canvasHeight_, descriptor.left,
                      descriptor.top, canvasColours_, frame_.transparentIndex >= 0);
    raster.nextRow = 0;
    const int16_t decoded = LzwDecodeImage(decoder, width);
    if (decoded == kLzwEndOfFile) {
        GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the GIF image data");
        return false;
    }
    if (decoded == kLzwBadCodeSize) {
        NoteFailureFormat(GRAFIO_ERROR_CORRUPT, "GIF minimum code size %u", decoder.lzw.minimumCodeSize);
        return false;
    }
    if (raster.nextRow == 0) {
        if (decoder.lzw.dataEnded && GifGetByte(source) == kGifEndOfFile)
            GifNoteEnd(GRAFIO_ERROR_TRUNCATED, "file ends before the first row of the GIF image");
        else
            NoteFailure(GRAFIO_ERROR_NO_IMAGE, "GIF image data end before its first row");
        return false;
    }
    // The decoder stops at the end code or the image's last row; the rest
    // of the data, up to the block terminator, is passed over.
    if (!decoder.lzw.dataEnded) GifSkipSubBlocks(source);
    return true;
}

bool GifAnimation::SetUpCanvas(const GifImageDescriptor& first) {
    // A screen of no width or height takes the first image's right or
    // bottom edge.
    uint32_t width = screen_.width, height = screen_.height;
    if (width == 0) width = Clip(first.left + first.width, kGifMaxDimension);
    if (height == 0) height = Clip(first.top + first.height, kGifMaxDimension);
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > kGifMaxCanvasPixels) {
        NoteFailureFormat(GRAFIO_ERROR_TOO_LARGE, "GIF screen of %u x %u pixels is larger than an animation may have",
                          width, height);
        return false;
    }
    if (!WithinReadLimits(pixels, 4 * pixels)) return false;
    if (!canvasBlock_.Allocate(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<uint32_t>(4 * pixels))) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF animation's canvas");
        return false;
    }
    canvas_ = reinterpret_cast<uint32_t*>(canvasBlock_.Bytes());
    canvasWidth_ = width;
    canvasHeight_ = height;
    return true;
}

// Each index's canvas word: its colour, reduced to the table's DIB colour
// count as READGIFFILE stores it (entries past the file's table are
// black), or transparent.
void GifAnimation::PrepareColours(uint32_t tableEntries, int32_t transparentIndex) {
    const uint32_t mask = GifColourCountFor(tableEntries) - 1;
    const uint8_t* const triples = decoder_->colourStore.triples;
    for (uint32_t index = 0; index < 256; ++index)
        canvasColours_[index] = CanvasWord(triples + size_t{3} * (index & mask));
    if (transparentIndex >= 0) canvasColours_[transparentIndex] = kTransparent;
}

void GifAnimation::ApplyDisposal() {
    if (frame_.disposal == kRestoreBackground) FillArea(canvas_, area_);
    if (frame_.disposal == kRestorePrevious && saved_ != nullptr) CopyArea(canvas_, saved_, area_);
}

void GifAnimation::CopyArea(uint32_t* to, const uint32_t* from, const Area& area) const {
    if (area.right <= area.left) return;
    const size_t count = area.right - area.left;
    for (uint32_t y = area.top; y < area.bottom; ++y) {
        const size_t at = size_t{y} * canvasWidth_ + area.left;
        std::memcpy(to + at, from + at, count * sizeof(uint32_t));
    }
}

void GifAnimation::FillArea(uint32_t* canvas, const Area& area) const {
    if (area.right <= area.left) return;
    const size_t count = area.right - area.left;
    for (uint32_t y = area.top; y < area.bottom; ++y)
        std::memset(canvas + size_t{y} * canvasWidth_ + area.left, 0, count * sizeof(uint32_t));
}

}  // namespace grafio
