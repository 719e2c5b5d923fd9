// One GIF decoder: the byte source, colour store, raster and LZW decoder of
// one read, as parts of one object that the call (or the open animation)
// owns, so that any number of reads may run at once on different threads.
#pragma once

#include "gif/gif_byte_source.h"
#include "gif/gif_colour_store.h"
#include "gif/gif_raster.h"
#include "gif/lzw_decoder.h"
#include "platform/kernel_guards.h"

namespace grafio {

// The widest image whose line buffer the decoder holds itself; wider ones
// get a block of their own.
constexpr uint32_t kGifDecoderLineWidth = 4096;

// Nothing here is set when the object is made: each part is set up by its
// own stage before it is read (GifOpenSource, the reader's table reads,
// RasterSetUp, LzwInit), so no read pays for clearing the tables. The read
// buffer and a line buffer for images up to kGifDecoderLineWidth wide are
// part of it, so that a call makes one working allocation, not three.
struct GifDecoder {
    GifByteSource byteSource;
    GifColourStore colourStore;
    GifRaster raster;
    LzwDecoder lzw;  // the large tables
    uint8_t readBuffer[kGifReadBufferSize];
    uint8_t lineBuffer[LzwLineBufferBytes(kGifDecoderLineWidth)];
};

// A decoder in a block of its own, freed with it. The block is not zeroed.
class GifDecoderBlock {
public:
    // False (with the reason noted) when the memory cannot be had.
    bool Allocate();
    GifDecoder& Decoder() { return *decoder_; }

private:
    LockedBlock block_;
    GifDecoder* decoder_ = nullptr;
};

}  // namespace grafio
