// Helpers for the animation tests: a writer of many-frame GIFs from a
// readable description, every frame of a file through the public
// functions, and a compositor that follows the browsers' rules over
// giflib's decode, to compare canvases with.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace grafio::test::gif {

// ---- Writing ----------------------------------------------------------------

struct FrameDescription {
    uint32_t left = 0, top = 0, width = 0, height = 0;
    Bytes pixels;                 // stream order (interlaced already when `interlaced`)
    std::vector<Rgb> localTable;  // none when empty
    bool interlaced = false;
    bool control = false;  // a graphic control extension before the image
    uint32_t disposal = 0, delay = 0;
    int transparentIndex = -1;
    uint32_t minimumCodeSize = 8;
    Bytes imageData;  // made from `pixels` when empty
};

struct AnimationDescription {
    uint32_t width = 0, height = 0;
    std::vector<Rgb> globalTable;
    uint8_t backgroundIndex = 0;
    int loopCount = -1;  // a NETSCAPE2.0 extension when 0 or more
    std::vector<FrameDescription> frames;
    bool trailer = true;
};

inline Bytes GraphicControl(uint32_t disposal, uint32_t delay, int transparentIndex) {
    ByteWriter out;
    out.u8(0x21).u8(0xF9).u8(4);
    out.u8(((disposal & 7) << 2) | (transparentIndex >= 0 ? 1 : 0)).u16(delay);
    out.u8(transparentIndex >= 0 ? static_cast<uint32_t>(transparentIndex) : 0).u8(0);
    return out.bytes();
}

inline Bytes Looping(uint32_t count) {
    ByteWriter out;
    out.u8(0x21).u8(0xFF).u8(11).text("NETSCAPE2.0").u8(3).u8(1).u16(count).u8(0);
    return out.bytes();
}

inline Bytes MakeAnimation(const AnimationDescription& gif) {
    ByteWriter out;
    out.text("GIF89a").u16(gif.width).u16(gif.height);
    out.u8(gif.globalTable.empty() ? 0 : 0x80 | 0x70 | TableSizeBits(gif.globalTable.size()));
    out.u8(gif.backgroundIndex).u8(0);
    if (!gif.globalTable.empty()) PutTable(out, gif.globalTable);
    if (gif.loopCount >= 0) out.raw(Looping(static_cast<uint32_t>(gif.loopCount)));
    for (const FrameDescription& frame : gif.frames) {
        if (frame.control) out.raw(GraphicControl(frame.disposal, frame.delay, frame.transparentIndex));
        out.u8(0x2C).u16(frame.left).u16(frame.top).u16(frame.width).u16(frame.height);
        uint8_t flags = frame.interlaced ? 0x40 : 0;
        if (!frame.localTable.empty()) flags |= 0x80 | TableSizeBits(frame.localTable.size());
        out.u8(flags);
        if (!frame.localTable.empty()) PutTable(out, frame.localTable);
        out.raw(frame.imageData.empty() ? ImageData(frame.pixels, frame.minimumCodeSize) : frame.imageData);
    }
    if (gif.trailer) out.u8(0x3B);
    return out.bytes();
}

// ---- Reading through the public functions -----------------------------------

struct ReadFrame {
    GRAFIO_GIF_FRAME info{};
    Bytes canvas;  // a copy of the canvas after the frame
};

struct ReadAnimation {
    bool opened = false;
    int openError = GRAFIO_OK;
    uint32_t width = 0, height = 0;
    int32_t loopCount = -1, backgroundIndex = -1;
    std::vector<ReadFrame> frames;
    int endError = GRAFIO_OK;  // grafio_last_error after the last call
    std::string endText;
};

inline ReadAnimation ReadAllFrames(const std::string& path, size_t maxFrames = 100000) {
    ReadAnimation result;
    grafio_gif* gif = grafio_gif_open(path.c_str());
    if (gif == nullptr) {
        result.openError = grafio_last_error();
        result.endText = grafio_last_error_text();
        return result;
    }
    result.opened = true;
    result.width = grafio_gif_screen_width(gif);
    result.height = grafio_gif_screen_height(gif);
    result.backgroundIndex = grafio_gif_background_index(gif);
    const size_t canvasBytes = size_t{result.width} * result.height * 4;
    GRAFIO_GIF_FRAME frame;
    while (result.frames.size() < maxFrames && grafio_gif_next_frame(gif, &frame)) {
        ReadFrame copy;
        copy.info = frame;
        copy.canvas.assign(frame.canvas, frame.canvas + canvasBytes);
        result.frames.push_back(std::move(copy));
    }
    result.endError = grafio_last_error();
    result.endText = grafio_last_error_text();
    result.loopCount = grafio_gif_loop_count(gif);
    grafio_gif_close(gif);
    return result;
}

// ---- Compositing giflib's decode -------------------------------------------

struct GiflibFrame {
    uint32_t left, top, width, height;
    bool interlaced;
    uint32_t delay, disposal;
    int transparentIndex;
    Bytes indices;  // picture order
    Bytes canvas;   // after this frame, by the browsers' rules
};

struct GiflibAnimation {
    bool opened = false;
    bool slurped = false;
    uint32_t width = 0, height = 0;
    std::vector<GiflibFrame> frames;  // the images giflib decoded whole
};

// Every image giflib decodes (DGifSlurp), composited the way the library
// documents: the canvas starts transparent, an index maps through the
// image's table reduced to the DIB colour count (2, 16 or 256 entries,
// black past the table), the transparent index leaves the canvas, and
// disposal 2 and 3 act before the next image. A screen of no width or
// height takes the first image's right or bottom edge.
inline GiflibAnimation CompositeWithGiflib(const std::string& path) {
    GiflibAnimation result;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return result;
    result.opened = true;
    result.slurped = DGifSlurp(gif) == GIF_OK;
    if (gif->ImageCount < 1 || gif->SavedImages[0].RasterBits == nullptr) {
        DGifCloseFile(gif, &error);
        return result;
    }
    const GifImageDesc& first = gif->SavedImages[0].ImageDesc;
    result.width = gif->SWidth != 0 ? static_cast<uint32_t>(gif->SWidth)
                                    : std::min<uint32_t>(65535, static_cast<uint32_t>(first.Left + first.Width));
    result.height = gif->SHeight != 0 ? static_cast<uint32_t>(gif->SHeight)
                                      : std::min<uint32_t>(65535, static_cast<uint32_t>(first.Top + first.Height));
    Bytes canvas(size_t{result.width} * result.height * 4, 0);
    Bytes saved;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (image.RasterBits == nullptr || map == nullptr) break;
        GiflibFrame frame;
        frame.left = static_cast<uint32_t>(image.ImageDesc.Left);
        frame.top = static_cast<uint32_t>(image.ImageDesc.Top);
        frame.width = static_cast<uint32_t>(image.ImageDesc.Width);
        frame.height = static_cast<uint32_t>(image.ImageDesc.Height);
        frame.interlaced = image.ImageDesc.Interlace;
        GraphicsControlBlock control{0, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &control);
        frame.delay = static_cast<uint32_t>(control.DelayTime);
        frame.disposal = static_cast<uint32_t>(control.DisposalMode);
        frame.transparentIndex = control.TransparentColor;
        frame.indices.assign(image.RasterBits, image.RasterBits + size_t{frame.width} * frame.height);
        if (frame.disposal == 3) saved = canvas;
        const uint32_t entries = static_cast<uint32_t>(map->ColorCount);
        const uint32_t mask = (entries <= 2 ? 2 : entries <= 16 ? 16 : 256) - 1;
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                const uint32_t cx = frame.left + x, cy = frame.top + y;
                if (cx >= result.width || cy >= result.height) continue;
                const uint8_t index = frame.indices[size_t{y} * frame.width + x];
                if (static_cast<int>(index) == frame.transparentIndex) continue;
                const uint32_t entry = index & mask;
                uint8_t* out = &canvas[(size_t{cy} * result.width + cx) * 4];
                if (entry < entries) {
                    out[0] = map->Colors[entry].Red;
                    out[1] = map->Colors[entry].Green;
                    out[2] = map->Colors[entry].Blue;
                } else {
                    out[0] = out[1] = out[2] = 0;
                }
                out[3] = 255;
            }
        }
        frame.canvas = canvas;
        // Disposal for the next image.
        for (uint32_t y = frame.top; y < frame.top + frame.height && y < result.height; ++y) {
            for (uint32_t x = frame.left; x < frame.left + frame.width && x < result.width; ++x) {
                const size_t at = (size_t{y} * result.width + x) * 4;
                if (frame.disposal == 2) std::fill(canvas.begin() + static_cast<long>(at), canvas.begin() + static_cast<long>(at + 4), 0);
                if (frame.disposal == 3) std::copy(saved.begin() + static_cast<long>(at), saved.begin() + static_cast<long>(at + 4), canvas.begin() + static_cast<long>(at));
            }
        }
        result.frames.push_back(std::move(frame));
    }
    DGifCloseFile(gif, &error);
    return result;
}

}  // namespace grafio::test::gif
