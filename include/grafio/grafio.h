/*
 * GRAFIO: reads GIF, PCX and Windows BMP files into packed device-independent
 * bitmaps.
 *
 * Each reader takes the path of a file and returns the handle of one memory
 * block that holds a BITMAPINFOHEADER, a colour table of RGBQUAD entries and
 * the pixel rows bottom-up, each row padded to a multiple of 4 bytes; or 0
 * when no image could be read. The caller owns the block: it locks it to read
 * it and frees it with grafio_block_free (on Windows, where the block is a
 * kernel32 global block, with GlobalLock and GlobalFree).
 *
 * Only the six exports carry unprefixed names; everything else here is
 * prefixed so that a host that also includes a Windows-API header never meets
 * a clash.
 */
#ifndef GRAFIO_GRAFIO_H
#define GRAFIO_GRAFIO_H

#include <stddef.h>
#include <stdint.h>

#define GRAFIO_VERSION_MAJOR 1
#define GRAFIO_VERSION_MINOR 0
#define GRAFIO_VERSION_PATCH 0
#define GRAFIO_VERSION_STRING "1.0.0"

/* Interface version that the two doc/view hooks answer to. */
#define GRAFIO_DOCVIEW_VERSION 0x0200

#if defined(_WIN32)
/* GRAFIO.DLL's export table comes from its module-definition file alone: a
 * dllexport here would add stdcall-decorated names (WEP@4) beside the six. */
#  define GRAFIO_CALL __stdcall
#  define GRAFIO_EXPORT
#else
#  define GRAFIO_CALL
#  if defined(GRAFIO_BUILDING)
#    define GRAFIO_EXPORT __attribute__((visibility("default")))
#  else
#    define GRAFIO_EXPORT
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of a memory block; 0 is no block. On Windows the block is a real
 * kernel32 global block, so the handle has the platform's width there. */
#if defined(_WIN32)
typedef void *GRAFIO_HGLOBAL;
#else
typedef uint16_t GRAFIO_HGLOBAL;
#endif

#pragma pack(push, 1)
/* The DIB header, as stored in the block (little-endian). */
typedef struct GRAFIO_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; /* positive: rows are stored bottom-up */
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} GRAFIO_BITMAPINFOHEADER;

/* One colour-table entry. */
typedef struct GRAFIO_RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} GRAFIO_RGBQUAD;
#pragma pack(pop)

/* ---- The six exports, ordinals 1 to 6 ---------------------------------- */

/* Ordinal 1: unload notification. Returns 1 whatever the exit type. */
GRAFIO_EXPORT int16_t GRAFIO_CALL WEP(int16_t exitType);

/* Ordinals 2 to 4: read the file at `path`; a block handle, or 0. */
GRAFIO_EXPORT GRAFIO_HGLOBAL GRAFIO_CALL READGIFFILE(const char *path);
GRAFIO_EXPORT GRAFIO_HGLOBAL GRAFIO_CALL READPCXFILE(const char *path);
GRAFIO_EXPORT GRAFIO_HGLOBAL GRAFIO_CALL READBITMAPFILE(const char *path);

/* Ordinals 5 and 6: doc/view hooks. For version 0x0200 they return the
 * address of the library's template-list head (always null: the library
 * registers no templates) and of its module-object pointer; null for any
 * other version. */
GRAFIO_EXPORT void *GRAFIO_CALL GETDOCTEMPLATEHEAD(uint16_t version);
GRAFIO_EXPORT void *GRAFIO_CALL GETMODULEPTR(uint16_t version);

typedef int16_t(GRAFIO_CALL *GRAFIO_WEP_PROC)(int16_t exitType);
typedef GRAFIO_HGLOBAL(GRAFIO_CALL *GRAFIO_READER_PROC)(const char *path);
typedef void *(GRAFIO_CALL *GRAFIO_HOOK_PROC)(uint16_t version);
typedef void (*GRAFIO_PROC)(void);

/* ---- Host services ----------------------------------------------------- */

/* On Windows the DLL exports the six functions only: its own export table
 * carries the ordinals, and a block is a kernel32 global block that the host
 * locks, unlocks and frees with GlobalLock, GlobalUnlock and GlobalFree. */
#if !defined(_WIN32)
/* The export at `ordinal` (1 to 6), cast to a generic function pointer; null
 * for any other ordinal. Cast it back to the type above that fits. */
GRAFIO_EXPORT GRAFIO_PROC grafio_export_by_ordinal(unsigned ordinal);

/* Lock a block to read it: the address of its first byte, or null for 0, an
 * unknown handle or an empty block. Each lock is matched by an unlock. */
GRAFIO_EXPORT void *grafio_block_lock(GRAFIO_HGLOBAL block);
GRAFIO_EXPORT void grafio_block_unlock(GRAFIO_HGLOBAL block);
/* Release a block; the handle is dead afterwards. 0 is ignored. */
GRAFIO_EXPORT void grafio_block_free(GRAFIO_HGLOBAL block);
/* Size of a block in bytes; 0 for 0 or an unknown handle. */
GRAFIO_EXPORT size_t grafio_block_size(GRAFIO_HGLOBAL block);
#endif

/* ---- Extensions ---------------------------------------------------------
 * Everything below goes beyond the six exports; on Windows GRAFIO.DLL
 * exports these by name (ordinals 7 and up), with the C calling convention.
 */

/* ---- Why a read failed -------------------------------------------------
 * After any read that returns 0 (the three reader exports and every
 * grafio_ function that reads), the calling thread can ask why; a read that
 * succeeds sets the reason back to GRAFIO_OK. Each thread has its own. */
#define GRAFIO_OK 0
#define GRAFIO_ERROR_OPEN 1            /* the file cannot be opened (see grafio_last_system_error) */
#define GRAFIO_ERROR_NOT_THIS_FORMAT 2 /* its signature is not the format's */
#define GRAFIO_ERROR_UNSUPPORTED 3     /* a layout the library does not read */
#define GRAFIO_ERROR_NO_IMAGE 4        /* no image data: zero extents, no complete row, no colour table */
#define GRAFIO_ERROR_TRUNCATED 5       /* the file ends too early */
#define GRAFIO_ERROR_TOO_LARGE 6       /* too large for a block (4 GiB) or for the format */
#define GRAFIO_ERROR_LIMIT 7           /* larger than a limit set with grafio_set_limits */
#define GRAFIO_ERROR_NO_MEMORY 8       /* a block or a handle cannot be had */
#define GRAFIO_ERROR_READ 9            /* reading the file failed */
#define GRAFIO_ERROR_CORRUPT 10        /* damaged data */
#define GRAFIO_ERROR_ARGUMENT 11       /* a null pointer, an unknown format, a buffer too small */

/* The calling thread's reason for its last failed read, GRAFIO_OK after a
 * successful one. */
GRAFIO_EXPORT int grafio_last_error(void);
/* A short English text saying exactly what failed ("PCX with 2 bits per
 * pixel in 1 plane is not supported"), valid until the thread's next read;
 * the code's own text when there is nothing more to say. Never null. */
GRAFIO_EXPORT const char *grafio_last_error_text(void);
/* The system's error number (errno) behind GRAFIO_ERROR_OPEN or
 * GRAFIO_ERROR_READ, else 0. */
GRAFIO_EXPORT int grafio_last_system_error(void);
/* A code's own short text ("file ends too early"); never null. */
GRAFIO_EXPORT const char *grafio_error_text(int code);

/* ---- Limits ------------------------------------------------------------
 * For the calling thread only: every reader refuses, before it allocates,
 * an image of more than `max_pixels` pixels or one whose block would take
 * more than `max_block_bytes` bytes (GRAFIO_ERROR_LIMIT). 0 means no limit,
 * which is the default. */
GRAFIO_EXPORT void grafio_set_limits(uint64_t max_pixels, uint64_t max_block_bytes);
GRAFIO_EXPORT void grafio_get_limits(uint64_t *max_pixels, uint64_t *max_block_bytes);

/* ---- Reading from memory ----------------------------------------------
 * The readers run over bytes in memory exactly as over a file holding them:
 * the block is byte for byte the one the file would give, and a refusal has
 * the same reason. The bytes are only read, never changed, and not kept
 * after the call returns. */
#define GRAFIO_FORMAT_AUTO 0 /* by the first bytes: GIF, BMP, then PCX */
#define GRAFIO_FORMAT_GIF 1
#define GRAFIO_FORMAT_PCX 2
#define GRAFIO_FORMAT_BMP 3

/* Reads `size` bytes at `data` (null only when `size` is 0) as a file of
 * `format`: a block handle, or 0 with the reason set (GRAFIO_ERROR_ARGUMENT
 * for an unknown format code or a null pointer with bytes to read;
 * GRAFIO_ERROR_NOT_THIS_FORMAT when GRAFIO_FORMAT_AUTO finds no signature). */
GRAFIO_EXPORT GRAFIO_HGLOBAL grafio_read_memory(int format, const void *data, size_t size);

/* The format whose signature `data` begins with: GRAFIO_FORMAT_GIF ("GIF"),
 * GRAFIO_FORMAT_BMP ("BM") or GRAFIO_FORMAT_PCX (byte 10, a version of 0 to
 * 5, then encoding 1); 0 for none of them. Only the signature is looked at:
 * the reader decides whether the rest is an image. */
GRAFIO_EXPORT int grafio_detect_format(const void *data, size_t size);

/* ---- Rendering a DIB to RGBA -------------------------------------------- */

/* Any packed DIB (the bytes of a block a reader returned, or one a host has
 * from elsewhere: a BITMAPINFOHEADER, BITMAPCOREHEADER, OS/2 2.x, V4 or V5
 * header, its masks and colour table, then the bits) rendered to 8-bit
 * pixels, top row first, straight (not premultiplied) alpha.
 *
 * Where the bits start: a packed DIB has them right after the header, the
 * bit-field masks and the colour table, and that is where the functions
 * without `_at` look. A BMP file may put them elsewhere (its bfOffBits);
 * the file header is not in a READBITMAPFILE block, so a host that read the
 * file passes bfOffBits - 14 as `bits_offset` to the `_at` functions. 0
 * there means "after the table", as without `_at`. */

/* What the bits are, as grafio_dib_describe sees them. */
#define GRAFIO_DIB_PALETTE_ROWS 1 /* 1, 2, 4 or 8 bits per pixel, uncompressed: colour-table indices */
#define GRAFIO_DIB_DIRECT_ROWS 2  /* 16, 24, 32 or 64 bits per pixel, uncompressed (bit fields included) */
#define GRAFIO_DIB_RUN_LENGTH 3   /* BI_RLE8, BI_RLE4, or OS/2 RLE24 */
#define GRAFIO_DIB_HUFFMAN 4      /* OS/2 Huffman 1D (CCITT modified Huffman), 1 bit per pixel */
#define GRAFIO_DIB_EMBEDDED 5     /* BI_JPEG or BI_PNG: a whole file in the bits (not rendered) */

/* Channel order of the output pixels. */
#define GRAFIO_CHANNELS_RGBA 0
#define GRAFIO_CHANNELS_BGRA 1

typedef struct GRAFIO_DIB_INFO {
    uint32_t width;             /* pixels */
    uint32_t height;            /* rows, positive whichever way they are stored */
    int top_down;               /* 1 when the first stored row is the top one */
    uint32_t header_size;       /* biSize */
    uint32_t bit_count;         /* biBitCount */
    uint32_t compression;       /* biCompression as stored (0 for a core header) */
    int layout;                 /* GRAFIO_DIB_*, 0 when the header itself is refused */
    uint32_t colour_entries;    /* colour-table entries stored (3 bytes each after a 12-byte header, else 4) */
    uint32_t red_mask;          /* bit fields of a 16- or 32-bit image, as used (defaults included); else 0 */
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t alpha_mask;        /* 0: no alpha channel */
    size_t bits_offset;         /* where the bits start, in bytes from the start of the DIB */
    int has_alpha;              /* 1 when some rendered pixel is not fully opaque */
    size_t rgba_size;           /* bytes of output at a stride of 4 * width */
    const char *detail;         /* never null: what was refused, or "" (a static string) */
} GRAFIO_DIB_INFO;

/* Reads the DIB's header and checks it against `size`. GRAFIO_OK when
 * grafio_dib_to_rgba will render it, otherwise a reason, with info->detail
 * saying what; `info` is filled as far as the header could be read. */
GRAFIO_EXPORT int grafio_dib_describe(const void *dib, size_t size, GRAFIO_DIB_INFO *info);
GRAFIO_EXPORT int grafio_dib_describe_at(const void *dib, size_t size, size_t bits_offset, GRAFIO_DIB_INFO *info);

/* Renders the DIB into `out`: height rows of 4 * width bytes, `out_stride`
 * bytes apart. Refuses (GRAFIO_ERROR_ARGUMENT, nothing written) when
 * `out_stride` is below 4 * width or `out_size` below out_stride * height;
 * never writes past `out_size`, nor into the gaps between rows. A
 * pixel that the bits never set (a run-length delta or early end) is
 * transparent black. */
GRAFIO_EXPORT int grafio_dib_to_rgba(const void *dib, size_t size, void *out, size_t out_stride, size_t out_size,
                                     int channel_order);
GRAFIO_EXPORT int grafio_dib_to_rgba_at(const void *dib, size_t size, size_t bits_offset, void *out,
                                        size_t out_stride, size_t out_size, int channel_order);

/* grafio_dib_to_rgba over a block: locks it, renders it, unlocks it. */
GRAFIO_EXPORT int grafio_block_to_rgba(GRAFIO_HGLOBAL block, void *out, size_t out_stride, size_t out_size,
                                       int channel_order);

/* ---- GIF animation ------------------------------------------------------
 * Every frame of a GIF, composited as browsers show it, one frame at a time.
 * The canvas is the logical screen (a screen of no width or height takes
 * the first image's right or bottom edge) in 8-bit RGBA, fully transparent
 * at first: the background colour is reported, never painted. Each image is
 * drawn at its place, clipped to the screen, its transparent pixels leaving
 * what is below; after a frame its disposal applies before the next is
 * drawn (2 clears the frame's rectangle to transparent, 3 restores what it
 * held before the frame, 0, 1 and 4 to 7 leave it). Local colour tables and
 * interlacing are honoured.
 *
 * Images are read by READGIFFILE's rules, so the first frame is the image
 * it returns and a file it refuses has no frames (grafio_gif_open fails). A
 * later image that cannot be decoded (no colour table, a bad LZW minimum
 * code size, data that end before its first row) ends the animation there
 * with a reason; a last image cut short gives the rows it has, then the end
 * with GRAFIO_ERROR_TRUNCATED.
 *
 * Limits: a screen of more than 268,435,456 pixels (16384 x 16384) is
 * refused (GRAFIO_ERROR_TOO_LARGE), and the grafio_set_limits of the thread
 * that opens apply to the canvas and to each frame; at most 4,294,967,296
 * pixels are decoded per file, every image counted whole
 * (GRAFIO_ERROR_LIMIT ends the animation there), so that a hostile file
 * costs seconds, not hours. Memory: the canvas, and a second one once a
 * frame asks for disposal 3; frames are never kept. An animation may be
 * used from one thread at a time. */
typedef struct grafio_gif grafio_gif;

typedef struct GRAFIO_GIF_FRAME {
    /* screen_width x screen_height pixels of 4 bytes (R, G, B, A), top row
     * first; alpha 0 where transparent or not covered. Owned by the
     * animation, valid until the next call on it. */
    const uint8_t *canvas;
    /* The frame's rectangle as stored: it may reach past the screen. */
    uint32_t left, top, width, height;
    uint32_t delay;            /* hundredths of a second, as stored; 0 without a graphic control */
    uint32_t disposal;         /* 0 to 7, as stored */
    int32_t transparent_index; /* -1 for none */
    int32_t interlaced;        /* 1 or 0 */
} GRAFIO_GIF_FRAME;

/* Opens the GIF at `path` and reads its first frame; null, with the reason
 * for grafio_last_error, when it has none. */
GRAFIO_EXPORT grafio_gif *grafio_gif_open(const char *path);
/* The same over `size` bytes at `data` (null only when `size` is 0), which
 * are only read and must stay unchanged until grafio_gif_close. */
GRAFIO_EXPORT grafio_gif *grafio_gif_open_memory(const void *data, size_t size);
/* Closes the file and frees everything; null is ignored. */
GRAFIO_EXPORT void grafio_gif_close(grafio_gif *gif);
/* The canvas size. */
GRAFIO_EXPORT uint32_t grafio_gif_screen_width(const grafio_gif *gif);
GRAFIO_EXPORT uint32_t grafio_gif_screen_height(const grafio_gif *gif);
/* The NETSCAPE2.0 loop count as stored (0: forever), or -1 when the file
 * has none (play once). Known for what precedes the frame last read. */
GRAFIO_EXPORT int32_t grafio_gif_loop_count(const grafio_gif *gif);
/* The header's background colour index, or -1 without a global table. */
GRAFIO_EXPORT int32_t grafio_gif_background_index(const grafio_gif *gif);
/* The next frame into `frame`: 1, or 0 at the end, when grafio_last_error
 * is GRAFIO_OK after the last frame and the reason after a damaged one.
 * The first call gives the frame read by grafio_gif_open. */
GRAFIO_EXPORT int grafio_gif_next_frame(grafio_gif *gif, GRAFIO_GIF_FRAME *frame);

#ifdef __cplusplus
}
#endif

#endif /* GRAFIO_GRAFIO_H */
