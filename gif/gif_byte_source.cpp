#include "gif/gif_byte_source.h"

#include <cstring>

#include "platform/failure.h"

namespace grafio {

namespace {

// Refills the empty buffer from the file with what one read delivers (the
// source asks again when it runs out, so a file shorter than the buffer
// needs no second read to find its end). A read error counts as the end of
// the file: nothing is delivered.
void GifLoad(GifByteSource& source) {
    const int32_t delivered = FileReadSome(source.fileHandle, source.buffer, kGifReadBufferSize);
    source.readPosition = 0;
    source.bytesLeft = delivered > 0 ? static_cast<uint16_t>(delivered) : 0;
}

}  // namespace

bool GifOpenSource(GifByteSource& source, const char* path, uint8_t* buffer) {
    source = GifByteSource{};
    OFSTRUCT openInfo;
    const HFILE file = OpenFile(path, &openInfo, OF_READ);
    if (file == HFILE_ERROR) return false;  // the reason is noted by OpenFile
    return GifAttachSource(source, file, buffer);
}

bool GifAttachSource(GifByteSource& source, HFILE file, uint8_t* buffer) {
    source = GifByteSource{};
    source.fileHandle = file;
    if (buffer != nullptr) {
        source.buffer = buffer;
        return true;
    }
    // The buffer is written by every load before it is read, so it is not
    // zeroed.
    source.bufferHandle = GlobalAlloc(GMEM_MOVEABLE, kGifReadBufferSize);
    // A failed allocation gives handle 0, which does not lock either.
    source.buffer = static_cast<uint8_t*>(GlobalLock(source.bufferHandle));
    if (source.buffer == nullptr) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY, "no memory for the GIF read buffer");
        GifCloseSource(source);
        return false;
    }
    return true;
}

int16_t GifGetByte(GifByteSource& source) {
    if (source.bytesLeft == 0) GifLoad(source);
    if (source.bytesLeft == 0) return kGifEndOfFile;
    --source.bytesLeft;
    return source.buffer[source.readPosition++];
}

int16_t GifReadBytes(GifByteSource& source, uint16_t count, uint8_t* destination) {
    uint16_t remaining = count;
    while (remaining != 0) {
        if (source.bytesLeft == 0) {
            GifLoad(source);
            if (source.bytesLeft == 0) return kGifEndOfFile;
        }
        const uint16_t take = source.bytesLeft < remaining ? source.bytesLeft : remaining;
        if (destination != nullptr) {
            std::memcpy(destination, source.buffer + source.readPosition, take);
            destination += take;
        }
        source.readPosition = static_cast<uint16_t>(source.readPosition + take);
        source.bytesLeft = static_cast<uint16_t>(source.bytesLeft - take);
        remaining = static_cast<uint16_t>(remaining - take);
    }
    return static_cast<int16_t>(count);
}

void GifCloseSource(GifByteSource& source) {
    if (source.fileHandle != 0) _lclose(source.fileHandle);
    source.fileHandle = 0;
    if (source.bufferHandle != 0) {
        GlobalUnlock(source.bufferHandle);
        GlobalFree(source.bufferHandle);
    }
    source.bufferHandle = 0;
    source.buffer = nullptr;
}

}  // namespace grafio
