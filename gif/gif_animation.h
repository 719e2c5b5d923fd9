// Every frame of a GIF, composited as browsers show them: one RGBA canvas
// the size of the logical screen, fully transparent at first (the
// background colour is reported, never painted), onto which each image is
// drawn at its place, clipped to the screen, its transparent pixels leaving
// what is below. After a frame, its disposal method applies before the next
// is drawn: 2 clears the frame's rectangle to transparent, 3 restores what
// the rectangle held before the frame, 0, 1 and 4 to 7 leave the canvas.
//
// Images are read by the rules of the first-image reader (READGIFFILE), on
// the same byte source and LZW decoder: the first frame is exactly the
// image READGIFFILE returns, and a file from which it reads no image has no
// frames (the open fails). A later image that cannot be decoded (no colour
// table, a bad minimum code size, data that end before its first row) ends
// the animation there, with a reason; a last image cut short by the end of
// the file gives the rows it has, then the end (GRAFIO_ERROR_TRUNCATED).
//
// Limits: a screen of more than kGifMaxCanvasPixels pixels is refused, and
// so is a screen or frame above the calling thread's grafio_set_limits; at
// most kGifMaxDecodedPixels pixels are decoded per file (images count whole,
// also where they lie outside the screen), so that no file can keep a
// reader busy for more than a few seconds. Memory: the canvas, and a second
// canvas once a frame asks for disposal 3, beside the decoder.
#pragma once

#include <cstdint>

#include "gif/gif_decoder.h"
#include "gif/gif_stream.h"
#include "platform/kernel.h"
#include "platform/kernel_guards.h"

namespace grafio {

constexpr uint64_t kGifMaxCanvasPixels = uint64_t{1} << 28;   // 16384 x 16384; a 1 GiB canvas
constexpr uint64_t kGifMaxDecodedPixels = uint64_t{1} << 32;  // about 4.3 billion: seconds, not hours

// One frame as the file describes it.
struct GifFrameInfo {
    uint32_t left, top, width, height;  // the image's rectangle, as stored (it may reach past the screen)
    uint32_t delay;                     // hundredths of a second, as stored; 0 without a graphic control
    uint32_t disposal;                  // 0..7, as stored
    int32_t transparentIndex;           // -1 for none
    bool interlaced;
};

class GifAnimation;

// An animation over a file it then owns (closed on failure too): reads the
// header and the first frame. Null, with the reason noted, when the file
// has no first image by READGIFFILE's rules, a limit refuses it or the
// memory cannot be had. The animation lives in a block of its own.
GifAnimation* GifOpenAnimation(HFILE file);
// The same for the file at `path`.
GifAnimation* GifOpenAnimation(const char* path);
// Closes the file and releases every block of the animation; null is ignored.
void GifCloseAnimation(GifAnimation* animation);

class GifAnimation {
public:
    GifAnimation() = default;
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;
    ~GifAnimation();

    uint32_t ScreenWidth() const { return canvasWidth_; }
    uint32_t ScreenHeight() const { return canvasHeight_; }
    // NETSCAPE2.0 (or ANIMEXTS1.0) loop count as stored, 0 for forever; -1
    // when the file has none. Known for what precedes the current frame.
    int32_t LoopCount() const { return extension_.loopCount; }
    // The header's background index; -1 without a global colour table.
    int32_t BackgroundIndex() const;

    // The next frame: true with its description and the canvas as it shows
    // after that frame. False at the end, with the reason noted (GRAFIO_OK
    // at the trailer); every later call gives the same.
    bool NextFrame(GifFrameInfo& frame);

    // screen width × height RGBA pixels (R, G, B, A bytes), top row first.
    const uint8_t* Canvas() const { return reinterpret_cast<const uint8_t*>(canvas_); }

private:
    friend GifAnimation* GifOpenAnimation(HFILE file);
    friend void GifCloseAnimation(GifAnimation* animation);
    bool Open(HFILE file);

    // The clipped rectangle of the current frame on the canvas.
    struct Area {
        uint32_t left, top, right, bottom;  // right and bottom exclusive
    };

    // Reads blocks up to the next image and decodes it onto the canvas.
    // False when the animation ends (reason noted).
    bool ReadFrame(bool first);
    bool DecodeImage(const GifImageDescriptor& descriptor, bool first);
    bool SetUpCanvas(const GifImageDescriptor& first);
    void PrepareColours(uint32_t tableEntries, int32_t transparentIndex);
    void ApplyDisposal();
    void CopyArea(uint32_t* to, const uint32_t* from, const Area& area) const;
    void FillArea(uint32_t* canvas, const Area& area) const;
    bool End();

    HGLOBAL ownBlock_ = 0;  // the block this object lives in, locked while it lives
    GifDecoderBlock decoderBlock_;
    GifDecoder* decoder_ = nullptr;
    LockedBlock lineBlock_;  // the decoder's line buffer, for any width
    GifScreen screen_{};
    uint8_t globalTable_[kGifColourStoreSize] = {};
    GifExtensionInfo extension_{false, 0, 0, -1, -1};

    LockedBlock canvasBlock_;
    uint32_t* canvas_ = nullptr;
    uint32_t canvasWidth_ = 0, canvasHeight_ = 0;
    LockedBlock savedBlock_;  // for disposal 3, allocated when first needed
    uint32_t* saved_ = nullptr;
    uint32_t canvasColours_[256] = {};

    GifFrameInfo frame_{};  // the frame last read
    Area area_{};
    bool firstPending_ = false;  // the first frame is read but not yet handed out
    bool ended_ = false;
    int endCode_ = GRAFIO_OK;
    char endText_[160] = {};
    uint64_t pixelsDecoded_ = 0;
};

}  // namespace grafio
