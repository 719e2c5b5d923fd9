// The six exports and the host's block services. A load-time constructor in
// this file runs LibMain when the shared library is loaded (on Windows,
// DllMain in lib/dllmain.cpp does); every export also goes through
// EnsureLoaded, which covers the static library, where nothing forces this
// object file's constructor to be linked in before first use.
#include "bmp/bmp_reader.h"
#include "gif/gif_animation.h"
#include "gif/gif_reader.h"
#include "grafio/grafio.h"
#include "lib/module.h"
#include "pcx/pcx_reader.h"
#include "platform/failure.h"
#include "platform/kernel.h"
#include "platform/memory_file.h"

namespace {

#if !defined(_WIN32)
__attribute__((constructor)) void RunLibMainAtLoad() { grafio::EnsureLoaded(); }
#endif

// Runs a reader with the calling thread's reason cleared first, and makes
// sure a failure leaves one and a success none.
template <typename Reader>
GRAFIO_HGLOBAL ReadGuarded(Reader reader, const char* path) noexcept {
    grafio::EnsureLoaded();
    grafio::ClearFailure();
    GRAFIO_HGLOBAL block = 0;
    try {
        block = reader(path);
    } catch (...) {
        // No exception crosses an export; the only one the readers can
        // meet is a failed allocation in the standard library.
        grafio::NoteFailure(GRAFIO_ERROR_NO_MEMORY);
        return 0;
    }
    if (block != 0) {
        grafio::ClearFailure();
    } else {
        grafio::NoteFailureUnlessNoted(GRAFIO_ERROR_CORRUPT, "the file cannot be read as an image");
    }
    return block;
}

// The signatures grafio_detect_format knows.
constexpr uint8_t kPcxManufacturer = 10;
constexpr uint8_t kPcxLastVersion = 5;
constexpr uint8_t kPcxRunLengthEncoding = 1;

int DetectFormat(const uint8_t* bytes, size_t size) {
    if (size >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') return GRAFIO_FORMAT_GIF;
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return GRAFIO_FORMAT_BMP;
    if (size >= 3 && bytes[0] == kPcxManufacturer && bytes[1] <= kPcxLastVersion && bytes[2] == kPcxRunLengthEncoding)
        return GRAFIO_FORMAT_PCX;
    return 0;
}

// The public handle of an animation is the animation itself, behind an
// incomplete type.
grafio::GifAnimation* Animation(grafio_gif* gif) { return reinterpret_cast<grafio::GifAnimation*>(gif); }
const grafio::GifAnimation* Animation(const grafio_gif* gif) {
    return reinterpret_cast<const grafio::GifAnimation*>(gif);
}

void* HookAnswer(uint16_t version, void* answer) {
    grafio::EnsureLoaded();
    return version == GRAFIO_DOCVIEW_VERSION ? answer : nullptr;
}

}  // namespace

extern "C" {

int16_t GRAFIO_CALL WEP(int16_t /*exitType*/) {
    grafio::EnsureLoaded();
    return 1;
}

GRAFIO_HGLOBAL GRAFIO_CALL READGIFFILE(const char* path) { return ReadGuarded(grafio::ReadGifFile, path); }
GRAFIO_HGLOBAL GRAFIO_CALL READPCXFILE(const char* path) { return ReadGuarded(grafio::ReadPcxFile, path); }
GRAFIO_HGLOBAL GRAFIO_CALL READBITMAPFILE(const char* path) { return ReadGuarded(grafio::ReadBitmapFile, path); }

void* GRAFIO_CALL GETDOCTEMPLATEHEAD(uint16_t version) { return HookAnswer(version, &grafio::TemplateListHead); }
void* GRAFIO_CALL GETMODULEPTR(uint16_t version) { return HookAnswer(version, &grafio::LibraryModule); }

int grafio_last_error(void) { return grafio::NotedFailure(); }
const char* grafio_last_error_text(void) { return grafio::NotedFailureText(); }
int grafio_last_system_error(void) { return grafio::NotedSystemError(); }
const char* grafio_error_text(int code) { return grafio::FailureText(code); }

void grafio_set_limits(uint64_t max_pixels, uint64_t max_block_bytes) {
    grafio::SetReadLimits({max_pixels, max_block_bytes});
}

void grafio_get_limits(uint64_t* max_pixels, uint64_t* max_block_bytes) {
    const grafio::ReadLimits limits = grafio::CurrentReadLimits();
    if (max_pixels != nullptr) *max_pixels = limits.maxPixels;
    if (max_block_bytes != nullptr) *max_block_bytes = limits.maxBlockBytes;
}

GRAFIO_HGLOBAL grafio_read_memory(int format, const void* data, size_t size) {
    grafio::EnsureLoaded();
    grafio::ClearFailure();
    if (data == nullptr && size != 0) {
        grafio::NoteFailure(GRAFIO_ERROR_ARGUMENT, "no bytes to read: a null pointer");
        return 0;
    }
    if (format == GRAFIO_FORMAT_AUTO) {
        format = DetectFormat(static_cast<const uint8_t*>(data), size);
        if (format == 0) {
            grafio::NoteFailure(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF, PCX or BMP file");
            return 0;
        }
    }
    // The reader opens the name as a file of these bytes.
    const grafio::MemoryFileName name(data, size);
    switch (format) {
        case GRAFIO_FORMAT_GIF: return ReadGuarded(grafio::ReadGifFile, name.Path());
        case GRAFIO_FORMAT_PCX: return ReadGuarded(grafio::ReadPcxFile, name.Path());
        case GRAFIO_FORMAT_BMP: return ReadGuarded(grafio::ReadBitmapFile, name.Path());
        default: grafio::NoteFailureFormat(GRAFIO_ERROR_ARGUMENT, "no format has the code %d", format); return 0;
    }
}

int grafio_detect_format(const void* data, size_t size) {
    if (data == nullptr) return 0;
    return DetectFormat(static_cast<const uint8_t*>(data), size);
}

grafio_gif* grafio_gif_open(const char* path) {
    grafio::EnsureLoaded();
    grafio::ClearFailure();
    if (path == nullptr) {
        grafio::NoteFailure(GRAFIO_ERROR_ARGUMENT, "no path");
        return nullptr;
    }
    return reinterpret_cast<grafio_gif*>(grafio::GifOpenAnimation(path));
}

grafio_gif* grafio_gif_open_memory(const void* data, size_t size) {
    grafio::EnsureLoaded();
    grafio::ClearFailure();
    if (data == nullptr && size != 0) {
        grafio::NoteFailure(GRAFIO_ERROR_ARGUMENT, "no bytes to read: a null pointer");
        return nullptr;
    }
    // The file opened on the name reads the caller's bytes for as long as
    // the animation keeps it open.
    const grafio::MemoryFileName name(data, size);
    return reinterpret_cast<grafio_gif*>(grafio::GifOpenAnimation(name.Path()));
}

void grafio_gif_close(grafio_gif* gif) { grafio::GifCloseAnimation(Animation(gif)); }

uint32_t grafio_gif_screen_width(const grafio_gif* gif) { return gif != nullptr ? Animation(gif)->ScreenWidth() : 0; }
uint32_t grafio_gif_screen_height(const grafio_gif* gif) { return gif != nullptr ? Animation(gif)->ScreenHeight() : 0; }
int32_t grafio_gif_loop_count(const grafio_gif* gif) { return gif != nullptr ? Animation(gif)->LoopCount() : -1; }
int32_t grafio_gif_background_index(const grafio_gif* gif) {
    return gif != nullptr ? Animation(gif)->BackgroundIndex() : -1;
}

int grafio_gif_next_frame(grafio_gif* gif, GRAFIO_GIF_FRAME* frame) {
    grafio::ClearFailure();
    if (gif == nullptr || frame == nullptr) {
        grafio::NoteFailure(GRAFIO_ERROR_ARGUMENT, "no animation or no frame record");
        return 0;
    }
    grafio::GifFrameInfo info;
    grafio::GifAnimation* const animation = Animation(gif);
    if (!animation->NextFrame(info)) return 0;
    *frame = GRAFIO_GIF_FRAME{animation->Canvas(),
                              info.left,
                              info.top,
                              info.width,
                              info.height,
                              info.delay,
                              info.disposal,
                              info.transparentIndex,
                              info.interlaced ? 1 : 0};
    return 1;
}

#if !defined(_WIN32)
GRAFIO_PROC grafio_export_by_ordinal(unsigned ordinal) {
    switch (ordinal) {
        case 1: return reinterpret_cast<GRAFIO_PROC>(&WEP);
        case 2: return reinterpret_cast<GRAFIO_PROC>(&READGIFFILE);
        case 3: return reinterpret_cast<GRAFIO_PROC>(&READPCXFILE);
        case 4: return reinterpret_cast<GRAFIO_PROC>(&READBITMAPFILE);
        case 5: return reinterpret_cast<GRAFIO_PROC>(&GETDOCTEMPLATEHEAD);
        case 6: return reinterpret_cast<GRAFIO_PROC>(&GETMODULEPTR);
        default: return nullptr;
    }
}

void* grafio_block_lock(GRAFIO_HGLOBAL block) { return grafio::GlobalLock(block); }
void grafio_block_unlock(GRAFIO_HGLOBAL block) { grafio::GlobalUnlock(block); }
void grafio_block_free(GRAFIO_HGLOBAL block) { grafio::GlobalFree(block); }
size_t grafio_block_size(GRAFIO_HGLOBAL block) { return grafio::GlobalSize(block); }
#endif

}  // extern "C"
