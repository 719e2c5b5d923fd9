// Independent readers of the PNG files the host writes: libpng (from
// memory, rows as stored), Pillow (/usr/bin/python3, frames composited the
// way a viewer shows them), pngcheck, and a chunk walker with its own CRC.
#pragma once

#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csetjmp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_support.h"

namespace grafio::test::png {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kPngcheck = "/usr/bin/pngcheck";

inline bool CommandSucceeds(const std::string& command) {
    const int status = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool HavePillow() { return CommandSucceeds(std::string(kPython) + " -c 'import PIL.PngImagePlugin'"); }
inline bool HavePngcheck() { return CommandSucceeds(std::string("test -x ") + kPngcheck); }

// pngcheck's verdict on the files: empty when it finds every one valid,
// else what it printed.
inline std::string PngcheckProblems(const std::vector<std::string>& paths) {
    std::string command = std::string(kPngcheck) + " -q";
    for (const std::string& path : paths) command += " " + ShellQuote(path);
    const CliRun run = RunCommand(command + " 2>&1");
    return run.status == 0 ? std::string() : "status " + std::to_string(run.status) + ": " + run.out;
}

// ---- libpng -----------------------------------------------------------------

struct LibpngImage {
    bool read = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = -1;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;
    bool haveColourKey = false;
    png_color_16 colourKey{};
    bool havePhys = false;
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    size_t rowBytes = 0;
    Bytes rows;  // as stored, top row first
};

struct MemoryReader {
    const Bytes* bytes;
    size_t at;
};

inline void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (count > reader->bytes->size() - reader->at) png_error(png, "read past the end");
    std::memcpy(out, reader->bytes->data() + reader->at, count);
    reader->at += count;
}

// What outlives a libpng error lives in `out` and `rowPointers` (made by
// the caller), so the longjmp skips no destructor.
inline void DecodeInto(png_structp png, png_infop info, MemoryReader& reader, LibpngImage& out,
                       std::vector<png_bytep>& rowPointers) {
    if (setjmp(png_jmpbuf(png))) return;
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colourType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &palette, &entries) != 0) out.palette.assign(palette, palette + entries);
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alpha, &alphas, &key) != 0) {
        if (out.colourType == PNG_COLOR_TYPE_PALETTE) {
            out.paletteAlpha.assign(alpha, alpha + alphas);
        } else if (key != nullptr) {
            out.haveColourKey = true;
            out.colourKey = *key;
        }
    }
    int unit = 0;
    out.havePhys = png_get_pHYs(png, info, &out.xPerMetre, &out.yPerMetre, &unit) != 0 && unit == PNG_RESOLUTION_METER;
    out.rowBytes = png_get_rowbytes(png, info);
    out.rows.resize(out.rowBytes * out.height);
    rowPointers.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rowPointers[y] = out.rows.data() + y * out.rowBytes;
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    out.read = true;
}

// The file as libpng reads it with no transformations: the stored rows of
// its one image (an APNG's default image; libpng skips the frames).
inline LibpngImage DecodeWithLibpng(const Bytes& file) {
    LibpngImage out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&file, 0};
    std::vector<png_bytep> rowPointers;
    DecodeInto(png, info, reader, out, rowPointers);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Any PNG as 8-bit RGBA, top row first, through libpng's simplified reader
// (palette, grey, 16 bits and tRNS all expanded); false when it cannot be
// read. `width` and `height`, when given, are set on success.
inline bool LibpngRgba(const std::string& path, Bytes& rgba, uint32_t* width = nullptr, uint32_t* height = nullptr) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool read = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (read && width != nullptr) *width = image.width;
    if (read && height != nullptr) *height = image.height;
    return read;
}

// ---- Pillow -----------------------------------------------------------------

struct PillowFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    int duration = -1;  // milliseconds, from fcTL; -1 when not given
    int disposal = -1;
    int blend = -1;
    Bytes rgba;  // the canvas once this frame is shown
};

struct PillowImage {
    bool read = false;
    std::string mode;
    int frames = 0;
    int loop = -1;
    std::vector<PillowFrame> shown;
};

// Every frame of the file as Pillow shows it, each converted to RGBA.
inline PillowImage DecodeWithPillow(const std::string& path) {
    static const char kScript[] =
        "import sys\n"
        "from PIL import Image\n"
        "image = Image.open(sys.argv[1])\n"
        "out = sys.stdout.buffer\n"
        "frames = getattr(image, 'n_frames', 1)\n"
        "out.write(b'%s %d %d\\n' % (image.mode.encode(), frames, image.info.get('loop', -1)))\n"
        "for index in range(frames):\n"
        "    image.seek(index)\n"
        "    rgba = image.convert('RGBA')\n"
        "    info = image.info\n"
        "    out.write(b'%d %d %d %d %d\\n' % (rgba.width, rgba.height, int(info.get('duration', -1)),\n"
        "              info.get('disposal', -1), info.get('blend', -1)))\n"
        "    out.write(rgba.tobytes())\n";
    PillowImage image;
    test::TempDir dir;
    const std::string script = dir.Write("read.py", Bytes(kScript, kScript + sizeof kScript - 1));
    std::FILE* pipe = ::popen((std::string(kPython) + " " + ShellQuote(script) + " " + ShellQuote(path)).c_str(), "r");
    if (pipe == nullptr) return image;
    Bytes output;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.insert(output.end(), chunk, chunk + got);
    if (::pclose(pipe) != 0) return image;
    size_t at = 0;
    const auto line = [&]() {
        std::string text;
        while (at < output.size() && output[at] != '\n') text += static_cast<char>(output[at++]);
        ++at;
        return text;
    };
    std::istringstream head(line());
    head >> image.mode >> image.frames >> image.loop;
    for (int i = 0; i < image.frames; ++i) {
        PillowFrame frame;
        std::istringstream fields(line());
        fields >> frame.width >> frame.height >> frame.duration >> frame.disposal >> frame.blend;
        const size_t size = static_cast<size_t>(frame.width) * frame.height * 4;
        if (output.size() - std::min(at, output.size()) < size) return image;
        frame.rgba.assign(output.begin() + at, output.begin() + at + size);
        at += size;
        image.shown.push_back(std::move(frame));
    }
    image.read = true;
    return image;
}

// ---- Chunks -------------------------------------------------------------------

inline uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Chunk {
    std::string type;
    Bytes data;
    bool crcGood = false;
};

// The file's chunks in order; false when the signature is wrong or a chunk
// runs past the end.
inline bool SplitChunks(const Bytes& file, std::vector<Chunk>& chunks) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunks.clear();
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
    for (size_t at = 8; at < file.size();) {
        if (file.size() - at < 12) return false;
        const uint32_t length = Be32(file.data() + at);
        if (length > file.size() - at - 12) return false;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        chunk.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        chunk.crcGood = Crc32(file.data() + at + 4, length + 4) == Be32(file.data() + at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return true;
}

// The rows as stored, before any reader has seen them: the IDAT chunks
// inflated by zlib and unfiltered as the standard defines, bits past the
// last pixel of a row included (libpng never shows those). Empty when the
// data does not inflate to `height` rows of `rowBytes` and a filter byte.
inline Bytes StoredRows(const Bytes& file, size_t rowBytes, size_t height, size_t pixelBytes) {
    std::vector<Chunk> chunks;
    if (!SplitChunks(file, chunks)) return {};
    Bytes compressed;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
    Bytes filtered((rowBytes + 1) * height + 1);
    uLongf size = static_cast<uLongf>(filtered.size());
    if (uncompress(filtered.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        size != filtered.size() - 1)
        return {};
    Bytes rows(rowBytes * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t type = filtered[y * (rowBytes + 1)];
        const uint8_t* in = filtered.data() + y * (rowBytes + 1) + 1;
        uint8_t* row = rows.data() + y * rowBytes;
        const uint8_t* prior = y > 0 ? row - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
            const int b = prior != nullptr ? prior[i] : 0;
            const int c = prior != nullptr && i >= pixelBytes ? prior[i - pixelBytes] : 0;
            int predicted = 0;
            if (type == 1) predicted = a;
            if (type == 2) predicted = b;
            if (type == 3) predicted = (a + b) / 2;
            if (type == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            if (type > 4) return {};
            row[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return rows;
}

}  // namespace grafio::test::png
