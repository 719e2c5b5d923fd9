// GDI as a second oracle for the DIB renderer. For every BMP file in the
// folders given, it draws the file's DIB with StretchDIBits into a 32-bit
// top-down DIB section (the bits where the file's bfOffBits says), and
// renders the same bytes with GRAFIO.DLL's grafio_dib_to_rgba_at. Each file
// is drawn twice, on black and on white, so that pixels GDI leaves unset
// (run-length deltas) show as the ones that differ; the renderer makes those
// transparent. A DIB section has no alpha, so colours are compared, and a
// pixel the renderer makes transparent matches a pixel GDI leaves unset.
//
// usage: grafio_gdi_host GRAFIO.DLL FOLDER...
// One line a file: "same", "differs: N pixels, max M", "GDI refuses",
// "GRAFIO refuses (reason: detail)" or "both refuse"; then a summary.
// Exit code 0 unless the DLL or a folder cannot be used.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grafio/grafio.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DescribeAt = int (*)(const void*, size_t, size_t, GRAFIO_DIB_INFO*);
using ToRgbaAt = int (*)(const void*, size_t, size_t, void*, size_t, size_t, int);

constexpr size_t kMaxPixels = size_t{1} << 24;

bool ReadWholeFile(const std::string& path, Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    bytes.clear();
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The picture GDI draws on a background of `background`, as BGRX rows, top
// first; empty when StretchDIBits fails.
Bytes DrawWithGdi(const Bytes& file, uint32_t bitsOffset, int width, int height, uint8_t background) {
    BITMAPINFO target{};
    target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    target.bmiHeader.biWidth = width;
    target.bmiHeader.biHeight = -height;
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 32;
    target.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP section = ::CreateDIBSection(dc, &target, DIB_RGB_COLORS, &pixels, nullptr, 0);
    Bytes out;
    if (section != nullptr && pixels != nullptr) {
        HGDIOBJ old = ::SelectObject(dc, section);
        const size_t bytes = size_t{4} * width * height;
        std::fill_n(static_cast<uint8_t*>(pixels), bytes, background);
        ::GdiFlush();
        const auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + 14);
        const int lines = ::StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, file.data() + bitsOffset, info,
                                          DIB_RGB_COLORS, SRCCOPY);
        ::GdiFlush();
        if (lines > 0) {
            out.assign(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + bytes);
        }
        ::SelectObject(dc, old);
    }
    if (section != nullptr) ::DeleteObject(section);
    ::DeleteDC(dc);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: grafio_gdi_host GRAFIO.DLL FOLDER...\n");
        return 2;
    }
    HMODULE dll = ::LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const auto describe = reinterpret_cast<DescribeAt>(reinterpret_cast<void*>(::GetProcAddress(dll, "grafio_dib_describe_at")));
    const auto render = reinterpret_cast<ToRgbaAt>(reinterpret_cast<void*>(::GetProcAddress(dll, "grafio_dib_to_rgba_at")));
    if (describe == nullptr || render == nullptr) {
        std::fprintf(stderr, "GRAFIO.DLL has no grafio_dib_describe_at or grafio_dib_to_rgba_at\n");
        return 1;
    }
    int same = 0, differ = 0, gdiRefuses = 0, grafioRefuses = 0, bothRefuse = 0;
    for (int a = 2; a < argc; ++a) {
        const std::string folder = argv[a];
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = ::FindFirstFileA((folder + "\\*.bmp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "no BMP files in %s\n", folder.c_str());
            return 1;
        }
        do names.push_back(found.cFileName);
        while (::FindNextFileA(search, &found));
        ::FindClose(search);
        std::sort(names.begin(), names.end());
        const std::string label = folder.substr(folder.find_last_of("\\/") + 1);
        for (const std::string& name : names) {
            Bytes file;
            if (!ReadWholeFile(folder + "\\" + name, file) || file.size() < 18 || file[0] != 'B' || file[1] != 'M')
                continue;
            const uint32_t offBits = Le32(file.data() + 10);
            const size_t bitsOffset = offBits > 14 ? offBits - 14 : 0;
            GRAFIO_DIB_INFO info;
            const int described = describe(file.data() + 14, file.size() - 14, bitsOffset, &info);
            // GDI's view of the size, from the header itself.
            const uint32_t headerSize = Le32(file.data() + 14);
            int width = 0, height = 0;
            if (headerSize == 12) {
                width = file[18] | file[19] << 8;
                height = file[20] | file[21] << 8;
            } else if (file.size() >= 26) {
                width = static_cast<int32_t>(Le32(file.data() + 18));
                height = std::abs(static_cast<int32_t>(Le32(file.data() + 22)));
            }
            Bytes onBlack, onWhite;
            const bool drawable = width > 0 && height > 0 && static_cast<size_t>(width) * height <= kMaxPixels &&
                                  offBits < file.size();
            if (drawable) {
                onBlack = DrawWithGdi(file, offBits, width, height, 0x00);
                onWhite = DrawWithGdi(file, offBits, width, height, 0xFF);
            }
            const bool gdiOk = !onBlack.empty() && !onWhite.empty();
            const bool grafioOk = described == GRAFIO_OK && info.rgba_size <= 4 * kMaxPixels;
            std::printf("%s/%s: ", label.c_str(), name.c_str());
            if (!gdiOk && !grafioOk) {
                std::printf("both refuse\n");
                ++bothRefuse;
                continue;
            }
            if (!grafioOk) {
                std::printf("GRAFIO refuses (%d: %s)\n", described, info.detail);
                ++grafioRefuses;
                continue;
            }
            if (!gdiOk) {
                std::printf("GDI refuses\n");
                ++gdiRefuses;
                continue;
            }
            Bytes rgba(info.rgba_size);
            render(file.data() + 14, file.size() - 14, bitsOffset, rgba.data(), 4 * size_t{info.width}, rgba.size(),
                   GRAFIO_CHANNELS_BGRA);
            size_t differing = 0, unsetMismatch = 0;
            int worst = 0;
            for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
                const bool gdiUnset = onBlack[i] != onWhite[i] || onBlack[i + 1] != onWhite[i + 1] ||
                                      onBlack[i + 2] != onWhite[i + 2];
                const bool grafioUnset = rgba[i + 3] == 0 && info.has_alpha && info.layout != GRAFIO_DIB_DIRECT_ROWS;
                if (gdiUnset || grafioUnset) {
                    if (gdiUnset != grafioUnset) ++unsetMismatch;
                    continue;
                }
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(rgba[i + c] - onBlack[i + c]));
                if (d != 0) ++differing;
                worst = std::max(worst, d);
            }
            if (differing == 0 && unsetMismatch == 0) {
                std::printf("same\n");
                ++same;
            } else {
                std::printf("differs: %zu pixels, max %d; %zu pixels set by one only\n", differing, worst,
                            unsetMismatch);
                ++differ;
            }
        }
    }
    std::printf("GDI against GRAFIO: %d same, %d differ, %d GDI refuses, %d GRAFIO refuses, %d both refuse\n", same,
                differ, gdiRefuses, grafioRefuses, bothRefuse);
    return 0;
}
