/*
 * grafio._grafio: the compiled half of the Python package. It calls the
 * library with the GIL released, hands blocks to Python without copying the
 * large ones, and turns plain DIB rows into array rows (top row first, no
 * padding) in C, so that nothing per pixel runs in the interpreter.
 *
 * Everything else (which reader, what the header says, the Pillow plugin,
 * batches) is Python, in the grafio package beside this module.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grafio/grafio.h>

/* grafio.GrafioError, handed over by the package when it is imported. */
static PyObject* error_class;

/* Raises grafio.GrafioError(code, text, errno, path, format); `format` is
 * the name of the format a reader was asked to read, or NULL. */
static PyObject* RaiseError(int code, const char* text, int system_error, const char* format) {
    PyObject* type = error_class != NULL ? error_class : PyExc_RuntimeError;
    PyObject* error = PyObject_CallFunction(type, "isiOz", code, text, system_error, Py_None, format);
    if (error != NULL) {
        PyErr_SetObject(type, error);
        Py_DECREF(error);
    }
    return NULL;
}

/* Raises it for the calling thread's last failed read: call it right after
 * the read, on the same thread. */
static PyObject* RaiseLastError(const char* format) {
    return RaiseError(grafio_last_error(), grafio_last_error_text(), grafio_last_system_error(), format);
}

/* ---- Blocks --------------------------------------------------------------
 * A block of up to kCopyLimit bytes is copied into a bytes object and freed
 * at once: the library's handle table holds 65535 live blocks, and a program
 * may well keep more images than that. A larger one stays locked in a Block
 * object, which exposes it through the buffer protocol and frees it when the
 * last view of it goes; copying it would cost a pass over the whole image. */
enum { kCopyLimit = 1 << 20 };

typedef struct {
    PyObject_HEAD GRAFIO_HGLOBAL handle;
    const uint8_t* bytes; /* locked for the object's lifetime */
    size_t size;
} BlockObject;

static void BlockDealloc(BlockObject* self) {
    if (self->handle != 0) {
        grafio_block_unlock(self->handle);
        grafio_block_free(self->handle);
    }
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static int BlockGetBuffer(BlockObject* self, Py_buffer* view, int flags) {
    return PyBuffer_FillInfo(view, (PyObject*)self, (void*)self->bytes, (Py_ssize_t)self->size, 1, flags);
}

static Py_ssize_t BlockLength(BlockObject* self) { return (Py_ssize_t)self->size; }

static PyBufferProcs block_buffer = {(getbufferproc)BlockGetBuffer, NULL};
static PySequenceMethods block_sequence = {.sq_length = (lenfunc)BlockLength};

static PyTypeObject BlockType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "grafio._grafio.Block",
    .tp_basicsize = sizeof(BlockObject),
    .tp_dealloc = (destructor)BlockDealloc,
    .tp_as_sequence = &block_sequence,
    .tp_as_buffer = &block_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A block the library returned, locked and read-only; freed with the object.",
};

/* Takes over `handle` (never 0): a bytes object or a Block. */
static PyObject* AdoptBlock(GRAFIO_HGLOBAL handle) {
    const size_t size = grafio_block_size(handle);
    const uint8_t* bytes = grafio_block_lock(handle);
    if (bytes == NULL || size > PY_SSIZE_T_MAX) {
        if (bytes != NULL) grafio_block_unlock(handle);
        grafio_block_free(handle);
        return RaiseError(GRAFIO_ERROR_NO_MEMORY, "the block the library returned cannot be locked", 0, NULL);
    }
    if (size <= kCopyLimit) {
        PyObject* copy = PyBytes_FromStringAndSize((const char*)bytes, (Py_ssize_t)size);
        grafio_block_unlock(handle);
        grafio_block_free(handle);
        return copy;
    }
    BlockObject* block = PyObject_New(BlockObject, &BlockType);
    if (block == NULL) {
        grafio_block_unlock(handle);
        grafio_block_free(handle);
        return NULL;
    }
    block->handle = handle;
    block->bytes = bytes;
    block->size = size;
    return (PyObject*)block;
}

/* ---- Reading ----------------------------------------------------------- */

#define FORMAT_NONE 0 /* what grafio_detect_format says of no signature */

static uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static const char* FormatName(int format) {
    switch (format) {
        case GRAFIO_FORMAT_GIF: return "GIF";
        case GRAFIO_FORMAT_PCX: return "PCX";
        case GRAFIO_FORMAT_BMP: return "BMP";
        default: return NULL;
    }
}

enum { kFileHeaderSize = 14 }; /* a BMP file's header, which no block holds */

/* Files up to this size are read whole and handed over as memory: one open
 * and read instead of the reader's own open, seeks and reads. */
enum { kSmallFile = 1 << 16 };

/* The bytes of what `fd` delivers, to its end, in a malloc'd buffer of
 * *size bytes; null with errno set on a failed read or allocation. */
static uint8_t* ReadAll(int fd, size_t hint, size_t* size) {
    size_t capacity = hint > 0 ? hint + 1 : 4096;
    uint8_t* bytes = malloc(capacity);
    *size = 0;
    while (bytes != NULL) {
        if (*size == capacity) {
            uint8_t* larger = capacity <= SIZE_MAX / 2 ? realloc(bytes, capacity * 2) : NULL;
            if (larger == NULL) break;
            bytes = larger;
            capacity *= 2;
        }
        const ssize_t got = read(fd, bytes + *size, capacity - *size);
        if (got == 0) return bytes;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        *size += (size_t)got;
    }
    const int error = bytes == NULL ? ENOMEM : errno;
    free(bytes);
    errno = error;
    return NULL;
}

/* read_path(path: bytes, fallback: int) -> (dib, format, bits_offset)
 *
 * Reads the file with the reader its first bytes name, or with `fallback`
 * (what its name suggests) when they name none. A large regular file is
 * read by the reader from its path; a small one, or anything that is not a
 * regular file (a FIFO, a device), is read into memory first, as the grafio
 * program does. bits_offset is a BMP file's bfOffBits, else 0. */
static PyObject* ReadPath(PyObject* module, PyObject* args) {
    (void)module;
    const char* path;
    int fallback;
    if (!PyArg_ParseTuple(args, "yi:read_path", &path, &fallback)) return NULL;

    uint8_t head[kFileHeaderSize];
    size_t head_size = 0;
    int system_error = 0;
    GRAFIO_HGLOBAL handle = 0;
    int format = FORMAT_NONE;
    Py_BEGIN_ALLOW_THREADS;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        system_error = errno;
        if (fd >= 0) close(fd);
    } else if (S_ISDIR(info.st_mode)) {
        system_error = EISDIR;  // a folder opens, but is no image
        close(fd);
    } else if (S_ISREG(info.st_mode) && info.st_size > kSmallFile) {
        const ssize_t got = pread(fd, head, sizeof head, 0);
        if (got < 0) system_error = errno;
        head_size = got > 0 ? (size_t)got : 0;
        close(fd);
        format = system_error != 0 ? FORMAT_NONE : grafio_detect_format(head, head_size);
        if (system_error == 0 && format == FORMAT_NONE) format = fallback;
        switch (system_error == 0 ? format : FORMAT_NONE) {
            case GRAFIO_FORMAT_GIF: handle = READGIFFILE(path); break;
            case GRAFIO_FORMAT_PCX: handle = READPCXFILE(path); break;
            case GRAFIO_FORMAT_BMP: handle = READBITMAPFILE(path); break;
            default: break;
        }
    } else {
        size_t size = 0;
        uint8_t* bytes = ReadAll(fd, S_ISREG(info.st_mode) ? (size_t)info.st_size : 0, &size);
        if (bytes == NULL) system_error = errno;
        close(fd);
        if (bytes != NULL) {
            head_size = size < sizeof head ? size : sizeof head;
            memcpy(head, bytes, head_size);
            format = grafio_detect_format(bytes, size);
            if (format == FORMAT_NONE) format = fallback;
            if (format >= GRAFIO_FORMAT_GIF && format <= GRAFIO_FORMAT_BMP)
                handle = grafio_read_memory(format, bytes, size);
            free(bytes);
        }
    }
    Py_END_ALLOW_THREADS;

    if (system_error != 0) return RaiseError(GRAFIO_ERROR_OPEN, strerror(system_error), system_error, NULL);
    if (format < GRAFIO_FORMAT_GIF || format > GRAFIO_FORMAT_BMP)
        return RaiseError(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF, PCX or BMP file", 0, NULL);
    if (handle == 0) return RaiseLastError(FormatName(format));
    PyObject* dib = AdoptBlock(handle);
    if (dib == NULL) return NULL;
    const unsigned long bits_offset = format == GRAFIO_FORMAT_BMP && head_size == kFileHeaderSize ? Le32(head + 10) : 0;
    return Py_BuildValue("Nik", dib, format, bits_offset);
}

/* read_memory(data) -> (dib, format, bits_offset)
 *
 * Reads a file's bytes (any contiguous buffer) with the reader their
 * signature names; bits_offset as read_path gives it. */
static PyObject* ReadMemory(PyObject* module, PyObject* source) {
    (void)module;
    Py_buffer data;
    if (PyObject_GetBuffer(source, &data, PyBUF_SIMPLE) < 0) return NULL;
    const uint8_t* bytes = data.buf;
    const size_t size = (size_t)data.len;
    int format;
    GRAFIO_HGLOBAL handle = 0;
    Py_BEGIN_ALLOW_THREADS;
    format = grafio_detect_format(bytes, size);
    if (format != FORMAT_NONE) handle = grafio_read_memory(format, bytes, size);
    Py_END_ALLOW_THREADS;
    const unsigned long bits_offset = format == GRAFIO_FORMAT_BMP && size >= kFileHeaderSize ? Le32(bytes + 10) : 0;
    PyBuffer_Release(&data);
    if (format == FORMAT_NONE) return RaiseError(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF, PCX or BMP file", 0, NULL);
    if (handle == 0) return RaiseLastError(FormatName(format));
    PyObject* dib = AdoptBlock(handle);
    if (dib == NULL) return NULL;
    return Py_BuildValue("Nik", dib, format, bits_offset);
}

/* ---- Rows -------------------------------------------------------------- */

/* What unpack() writes for each pixel. */
#define ROWS_INDEXES 0 /* 1, 2, 4 or 8 bits: one byte, the colour-table index */
#define ROWS_RGB 1     /* 16 (5-5-5), 24 or 32 bits stored B,G,R(,x): R,G,B */

/* 0..31 to 0..255, rounded to the nearest (as the grafio program's PNG). */
static uint8_t Widen5(uint32_t value) { return (uint8_t)((value * 255 + 15) / 31); }

/* Each byte of a 1-, 2- or 4-bit row spelled out as its 8, 4 or 2 indexes,
 * so that a row is one table look-up and one store per byte. */
static uint8_t expand1[256][8];
static uint8_t expand2[256][4];
static uint8_t expand4[256][2];

static void FillExpansionTables(void) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (unsigned i = 0; i < 8; ++i) expand1[byte][i] = (uint8_t)((byte >> (7 - i)) & 1);
        for (unsigned i = 0; i < 4; ++i) expand2[byte][i] = (uint8_t)((byte >> (6 - 2 * i)) & 3);
        for (unsigned i = 0; i < 2; ++i) expand4[byte][i] = (uint8_t)((byte >> (4 - 4 * i)) & 15);
    }
}

static void UnpackIndexRow(const uint8_t* row, uint32_t width, uint32_t bit_count, uint8_t* out) {
    if (bit_count == 8) {
        memcpy(out, row, width);
        return;
    }
    const uint32_t per_byte = 8 / bit_count;
    const uint32_t whole = width / per_byte;
    const uint32_t rest = width % per_byte;
    switch (bit_count) {
        case 1:
            for (uint32_t i = 0; i < whole; ++i, out += 8) memcpy(out, expand1[row[i]], 8);
            if (rest != 0) memcpy(out, expand1[row[whole]], rest);
            break;
        case 2:
            for (uint32_t i = 0; i < whole; ++i, out += 4) memcpy(out, expand2[row[i]], 4);
            if (rest != 0) memcpy(out, expand2[row[whole]], rest);
            break;
        default:
            for (uint32_t i = 0; i < whole; ++i, out += 2) memcpy(out, expand4[row[i]], 2);
            if (rest != 0) memcpy(out, expand4[row[whole]], rest);
            break;
    }
}

static void UnpackRgbRow(const uint8_t* row, uint32_t width, uint32_t bit_count, uint8_t* out) {
    if (bit_count == 16) {
        for (uint32_t x = 0; x < width; ++x, row += 2, out += 3) {
            const uint32_t pixel = (uint32_t)row[0] | (uint32_t)row[1] << 8;
            out[0] = Widen5((pixel >> 10) & 0x1F);
            out[1] = Widen5((pixel >> 5) & 0x1F);
            out[2] = Widen5(pixel & 0x1F);
        }
        return;
    }
    const uint32_t step = bit_count / 8;
    for (uint32_t x = 0; x < width; ++x, row += step, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

/* unpack(dib, bits_offset, width, height, bit_count, top_down, kind, out)
 *
 * Writes the DIB's plain rows into `out` (a writable buffer of height rows
 * of width bytes, or width * 3 for ROWS_RGB), top row first. The last row
 * may lack its padding, as some BMP writers leave it off. */
static PyObject* Unpack(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer dib, out;
    unsigned long long bits_offset, width, height;
    unsigned int bit_count;
    int top_down, kind;
    if (!PyArg_ParseTuple(args, "y*KKKIpiw*:unpack", &dib, &bits_offset, &width, &height, &bit_count, &top_down, &kind,
                          &out))
        return NULL;
    PyObject* result = NULL;
    const int indexes = kind == ROWS_INDEXES;
    const int depth_fits = indexes ? (bit_count == 1 || bit_count == 2 || bit_count == 4 || bit_count == 8)
                                   : (kind == ROWS_RGB && (bit_count == 16 || bit_count == 24 || bit_count == 32));
    /* Every product below stays under 2^64: width and height are below 2^32. */
    const uint64_t stride = (width * bit_count + 31) / 32 * 4;
    const uint64_t last_row = (width * bit_count + 7) / 8;
    const uint64_t out_row = indexes ? width : width * 3;
    if (!depth_fits || width > UINT32_MAX || height > UINT32_MAX) {
        RaiseError(GRAFIO_ERROR_ARGUMENT, "no such row layout", 0, NULL);
    } else if (height != 0 && (bits_offset > (uint64_t)dib.len ||
                               (uint64_t)dib.len - bits_offset < stride * (height - 1) + last_row)) {
        RaiseError(GRAFIO_ERROR_TRUNCATED, "the pixel rows run past the end of the block", 0, NULL);
    } else if ((uint64_t)out.len < out_row * height) {
        RaiseError(GRAFIO_ERROR_ARGUMENT, "the output is too small", 0, NULL);
    } else {
        const uint8_t* bits = (const uint8_t*)dib.buf + bits_offset;
        uint8_t* rows = out.buf;
        Py_BEGIN_ALLOW_THREADS;
        for (uint64_t y = 0; y < height; ++y) {
            const uint64_t stored = top_down ? y : height - 1 - y;
            if (indexes)
                UnpackIndexRow(bits + stored * stride, (uint32_t)width, bit_count, rows + y * out_row);
            else
                UnpackRgbRow(bits + stored * stride, (uint32_t)width, bit_count, rows + y * out_row);
        }
        Py_END_ALLOW_THREADS;
        result = Py_NewRef(Py_None);
    }
    PyBuffer_Release(&dib);
    PyBuffer_Release(&out);
    return result;
}

/* ---- Rendering ----------------------------------------------------------
 * The library's renderer: every layout a DIB may hold, to RGBA. */

/* describe(dib, bits_offset) -> dict of what the renderer sees; raises
 * GrafioError with the renderer's reason and detail when it would refuse. */
static PyObject* Describe(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer dib;
    Py_ssize_t bits_offset;
    if (!PyArg_ParseTuple(args, "y*n:describe", &dib, &bits_offset)) return NULL;
    GRAFIO_DIB_INFO info;
    int reason;
    Py_BEGIN_ALLOW_THREADS;
    reason = grafio_dib_describe_at(dib.buf, (size_t)dib.len, bits_offset < 0 ? 0 : (size_t)bits_offset, &info);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&dib);
    if (reason != GRAFIO_OK)
        return RaiseError(reason, info.detail[0] != 0 ? info.detail : grafio_error_text(reason), 0, NULL);
    return Py_BuildValue("{sisIsIsisIsIsIsnsisn}", "layout", info.layout, "width", info.width, "height", info.height,
                         "top_down", info.top_down, "bit_count", info.bit_count, "compression", info.compression,
                         "colour_entries", info.colour_entries, "bits_offset", (Py_ssize_t)info.bits_offset,
                         "has_alpha", info.has_alpha, "rgba_size", (Py_ssize_t)info.rgba_size);
}

/* to_rgba(dib, bits_offset, width, out): renders into `out`, rows of
 * 4 * width bytes, R, G, B, A. */
static PyObject* ToRgba(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer dib, out;
    Py_ssize_t bits_offset, width;
    if (!PyArg_ParseTuple(args, "y*nnw*:to_rgba", &dib, &bits_offset, &width, &out)) return NULL;
    int reason = GRAFIO_ERROR_ARGUMENT;
    if (width > 0 && bits_offset >= 0 && (size_t)width <= SIZE_MAX / 4) {
        Py_BEGIN_ALLOW_THREADS;
        reason = grafio_dib_to_rgba_at(dib.buf, (size_t)dib.len, (size_t)bits_offset, out.buf, 4 * (size_t)width,
                                       (size_t)out.len, GRAFIO_CHANNELS_RGBA);
        Py_END_ALLOW_THREADS;
    }
    PyBuffer_Release(&dib);
    PyBuffer_Release(&out);
    if (reason != GRAFIO_OK) return RaiseError(reason, grafio_error_text(reason), 0, NULL);
    Py_RETURN_NONE;
}

/* ---- GIF animations ------------------------------------------------------
 * Every frame of a GIF composited on its logical screen, as the library's
 * animation reader gives them. */

typedef struct {
    PyObject_HEAD grafio_gif* gif;
    Py_buffer data; /* the bytes read from memory, held until the end; data.obj is null for a path */
} AnimationObject;

static void AnimationDealloc(AnimationObject* self) {
    grafio_gif_close(self->gif);
    if (self->data.obj != NULL) PyBuffer_Release(&self->data);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyTypeObject AnimationType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "grafio._grafio.Animation",
    .tp_basicsize = sizeof(AnimationObject),
    .tp_dealloc = (destructor)AnimationDealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A GIF open for its frames; closed with the object.",
};

/* open_animation(path: bytes | None, data: buffer | None)
 *   -> (animation, screen_width, screen_height, loop_count, background_index) */
static PyObject* OpenAnimation(PyObject* module, PyObject* args) {
    (void)module;
    PyObject* path_object;
    PyObject* source;
    if (!PyArg_ParseTuple(args, "OO:open_animation", &path_object, &source)) return NULL;
    const char* path = NULL;
    if (path_object != Py_None && (path = PyBytes_AsString(path_object)) == NULL) return NULL;
    AnimationObject* animation = PyObject_New(AnimationObject, &AnimationType);
    if (animation == NULL) return NULL;
    animation->gif = NULL;
    animation->data.obj = NULL;
    if (path == NULL && PyObject_GetBuffer(source, &animation->data, PyBUF_SIMPLE) < 0) {
        Py_DECREF(animation);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS;
    animation->gif =
        path != NULL ? grafio_gif_open(path) : grafio_gif_open_memory(animation->data.buf, (size_t)animation->data.len);
    Py_END_ALLOW_THREADS;
    if (animation->gif == NULL) {
        RaiseLastError("GIF");
        Py_DECREF(animation);
        return NULL;
    }
    grafio_gif* gif = animation->gif;
    return Py_BuildValue("NIIii", (PyObject*)animation, grafio_gif_screen_width(gif), grafio_gif_screen_height(gif),
                         (int)grafio_gif_loop_count(gif), (int)grafio_gif_background_index(gif));
}

/* next_frame(animation, out) -> (left, top, width, height, delay, disposal,
 * transparent_index, interlaced), the canvas copied into `out` (screen
 * width x height x 4 bytes); None at the end, or GrafioError when the
 * animation ends at a damaged frame. */
static PyObject* NextFrame(PyObject* module, PyObject* args) {
    (void)module;
    AnimationObject* animation;
    Py_buffer out;
    if (!PyArg_ParseTuple(args, "O!w*:next_frame", &AnimationType, &animation, &out)) return NULL;
    grafio_gif* gif = animation->gif;
    const size_t canvas_size = (size_t)grafio_gif_screen_width(gif) * grafio_gif_screen_height(gif) * 4;
    if ((size_t)out.len < canvas_size) {
        PyBuffer_Release(&out);
        return RaiseError(GRAFIO_ERROR_ARGUMENT, "the output is smaller than the canvas", 0, NULL);
    }
    GRAFIO_GIF_FRAME frame;
    int more;
    Py_BEGIN_ALLOW_THREADS;
    more = grafio_gif_next_frame(gif, &frame);
    if (more) memcpy(out.buf, frame.canvas, canvas_size);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&out);
    if (!more) {
        if (grafio_last_error() != GRAFIO_OK) return RaiseLastError("GIF");
        Py_RETURN_NONE;
    }
    return Py_BuildValue("IIIIIIii", frame.left, frame.top, frame.width, frame.height, frame.delay, frame.disposal,
                         (int)frame.transparent_index, (int)frame.interlaced);
}

/* ---- Errors and limits ------------------------------------------------- */

static PyObject* SetErrorClass(PyObject* module, PyObject* type) {
    (void)module;
    Py_XSETREF(error_class, Py_NewRef(type));
    Py_RETURN_NONE;
}

static PyObject* ErrorText(PyObject* module, PyObject* args) {
    (void)module;
    int code;
    if (!PyArg_ParseTuple(args, "i:error_text", &code)) return NULL;
    return PyUnicode_FromString(grafio_error_text(code));
}

static PyObject* SetLimits(PyObject* module, PyObject* args) {
    (void)module;
    unsigned long long max_pixels, max_block_bytes;
    if (!PyArg_ParseTuple(args, "KK:set_limits", &max_pixels, &max_block_bytes)) return NULL;
    grafio_set_limits(max_pixels, max_block_bytes);
    Py_RETURN_NONE;
}

static PyObject* GetLimits(PyObject* module, PyObject* unused) {
    (void)module;
    (void)unused;
    uint64_t max_pixels = 0, max_block_bytes = 0;
    grafio_get_limits(&max_pixels, &max_block_bytes);
    return Py_BuildValue("KK", (unsigned long long)max_pixels, (unsigned long long)max_block_bytes);
}

/* ---- The module -------------------------------------------------------- */

static PyMethodDef methods[] = {
    {"read_path", ReadPath, METH_VARARGS, "read_path(path, fallback_format) -> (dib, format, bfOffBits)"},
    {"read_memory", ReadMemory, METH_O, "read_memory(data) -> (dib, format, bfOffBits)"},
    {"unpack", Unpack, METH_VARARGS,
     "unpack(dib, bits_offset, width, height, bit_count, top_down, kind, out): plain rows, top first"},
    {"describe", Describe, METH_VARARGS, "describe(dib, bits_offset) -> what the renderer makes of the DIB"},
    {"to_rgba", ToRgba, METH_VARARGS, "to_rgba(dib, bits_offset, width, out): the DIB rendered to RGBA"},
    {"open_animation", OpenAnimation, METH_VARARGS, "open_animation(path, data) -> (animation, width, height, ...)"},
    {"next_frame", NextFrame, METH_VARARGS, "next_frame(animation, out) -> the frame's fields, or None at the end"},
    {"error_text", ErrorText, METH_VARARGS, "error_text(code) -> the code's own text"},
    {"set_limits", SetLimits, METH_VARARGS, "set_limits(max_pixels, max_block_bytes), for the calling thread"},
    {"get_limits", GetLimits, METH_NOARGS, "get_limits() -> (max_pixels, max_block_bytes)"},
    {"_set_error_class", SetErrorClass, METH_O, "the exception type raised for a failed read"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, .m_name = "grafio._grafio", .m_doc = "GRAFIO's C library, as the grafio package uses it",
    .m_size = -1,          .m_methods = methods,
};

PyMODINIT_FUNC PyInit__grafio(void) {
    FillExpansionTables();
    if (PyType_Ready(&BlockType) < 0) return NULL;
    if (PyType_Ready(&AnimationType) < 0) return NULL;
    PyObject* module = PyModule_Create(&module_definition);
    if (module == NULL) return NULL;
    struct {
        const char* name;
        long value;
    } constants[] = {
        {"FORMAT_GIF", GRAFIO_FORMAT_GIF},
        {"FORMAT_PCX", GRAFIO_FORMAT_PCX},
        {"FORMAT_BMP", GRAFIO_FORMAT_BMP},
        {"ROWS_INDEXES", ROWS_INDEXES},
        {"ROWS_RGB", ROWS_RGB},
        {"OK", GRAFIO_OK},
        {"ERROR_OPEN", GRAFIO_ERROR_OPEN},
        {"ERROR_NOT_THIS_FORMAT", GRAFIO_ERROR_NOT_THIS_FORMAT},
        {"ERROR_UNSUPPORTED", GRAFIO_ERROR_UNSUPPORTED},
        {"ERROR_NO_IMAGE", GRAFIO_ERROR_NO_IMAGE},
        {"ERROR_TRUNCATED", GRAFIO_ERROR_TRUNCATED},
        {"ERROR_TOO_LARGE", GRAFIO_ERROR_TOO_LARGE},
        {"ERROR_LIMIT", GRAFIO_ERROR_LIMIT},
        {"ERROR_NO_MEMORY", GRAFIO_ERROR_NO_MEMORY},
        {"ERROR_READ", GRAFIO_ERROR_READ},
        {"ERROR_CORRUPT", GRAFIO_ERROR_CORRUPT},
        {"ERROR_ARGUMENT", GRAFIO_ERROR_ARGUMENT},
        {"COPY_LIMIT", kCopyLimit},
    };
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i) {
        if (PyModule_AddIntConstant(module, constants[i].name, constants[i].value) < 0) {
            Py_DECREF(module);
            return NULL;
        }
    }
    if (PyModule_AddStringConstant(module, "LIBRARY_VERSION", GRAFIO_VERSION_STRING) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
