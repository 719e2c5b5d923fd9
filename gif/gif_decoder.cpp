#include "gif/gif_decoder.h"

#include <new>

#include "platform/failure.h"

namespace grafio {

bool GifDecoderBlock::Allocate() {
    if (!block_.Allocate(GMEM_MOVEABLE, sizeof(GifDecoder))) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for a GIF decoder");
        return false;
    }
    // Default-initialised: a plain record's fields are left as the block
    // holds them.
    decoder_ = new (block_.Bytes()) GifDecoder;
    decoder_->byteSource = GifByteSource{};
    decoder_->lzw.lineBuffer = nullptr;
    decoder_->lzw.lineBufferSize = 0;
    return true;
}

}  // namespace grafio
