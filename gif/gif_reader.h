// READGIFFILE's reader: the GIF folder's entry point for first images.
#pragma once

#include "gif/gif_decoder.h"
#include "platform/kernel.h"

namespace grafio {

// The first image of the GIF file at `path` as an unlocked result block
// owned by the caller, or 0 with the reason noted.
HGLOBAL ReadGifFile(const char* path);

// The same with a decoder whose source the caller has opened (GifOpenSource
// or GifAttachSource); the source is closed on return. Nothing the decoder
// held before shows in the result. Packed rows are made with `packers`
// (every set gives the same block).
HGLOBAL GifReadFirstImage(GifDecoder& decoder, const GifPackers& packers = GifFastestPackers());

}  // namespace grafio
