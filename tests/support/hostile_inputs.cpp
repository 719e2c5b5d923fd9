#include "tests/support/hostile_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace grafio::test {
namespace {

#ifndef GRAFIO_SOURCE_DIR
#define GRAFIO_SOURCE_DIR "."
#endif

// Files of the repository (samples, fixtures) below `dir`, with the
// repository-relative name.
void WalkRepository(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
    const std::string dir = root + "/" + relative;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    while (dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = relative + "/" + name;
        struct stat info;
        if (::stat((root + "/" + child).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            WalkRepository(root, child, out);
        else if (S_ISREG(info.st_mode))
            out.push_back(child);
    }
    ::closedir(handle);
}

bool IsSourceText(const std::string& name) {
    for (const char* suffix : {".cpp", ".h", ".c", ".txt", ".cmake", ".md", ".py", ".sh"}) {
        const std::string s = suffix;
        if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
    }
    return false;
}

// Layouts the corpus has few or no small files of.
std::vector<HostileInput> GeneratedInputs(ImageFormat format) {
    std::vector<HostileInput> inputs;
    auto indices = [](uint32_t width, uint32_t height, uint32_t entries) {
        Bytes pixels(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) pixels[size_t{y} * width + x] = (x * 7 + y * 3 + x / 5) % entries;
        return pixels;
    };
    if (format == ImageFormat::Gif) {
        const struct {
            const char* name;
            GifLayout layout;
        } gifs[] = {
            {"generated/interlaced-1bit-local.gif", {13, 11, 2, true, true}},
            {"generated/interlaced-4bit.gif", {21, 17, 8, false, true}},
            {"generated/local-8bit.gif", {33, 5, 64, true, false}},
            {"generated/interlaced-8bit.gif", {17, 9, 256, false, true}},
        };
        for (const auto& gif : gifs)
            inputs.push_back({gif.name, EncodeGif(gif.layout, indices(gif.layout.width, gif.layout.height,
                                                                      gif.layout.tableEntries))});
    }
    if (format == ImageFormat::Pcx) {
        const struct {
            const char* name;
            PcxLayout layout;
            bool trailing;
        } pcxs[] = {
            {"generated/planar-3x1bit.pcx", {2, 1, 3, 13, 7, 2}, false},
            {"generated/planar-4x1bit-v0.pcx", {0, 1, 4, 19, 6, 4}, false},
            {"generated/4bit-v4.pcx", {4, 4, 1, 11, 3, 6}, false},
            {"generated/32bit.pcx", {5, 8, 4, 9, 5, 10}, false},
            {"generated/8bit-black-trailing.pcx", {5, 8, 1, 7, 4, 8}, true},
        };
        for (const auto& pcx : pcxs) {
            const PcxLayout& l = pcx.layout;
            const Bytes lines = PatternBytes(size_t{l.height} * l.planes * l.bytesPerLine, l.width);
            inputs.push_back({pcx.name, EncodePcx(l, lines, pcx.trailing ? Bytes(768, 0) : Bytes{})});
        }
    }
    return inputs;
}

}  // namespace

std::vector<HostileInput> HostileInputs(ImageFormat format) {
    std::vector<HostileInput> inputs;
    auto keep = [&](const std::string& name, Bytes bytes) {
        if (LooksLike(format, bytes.data(), bytes.size())) inputs.push_back({name, std::move(bytes)});
    };
    for (const std::string& path : EveryCorpusFile()) keep(RelativeToCorpus(path), ReadFileBytes(path));
    std::vector<std::string> repositoryFiles;
    for (const char* dir : {"samples", "tests"}) WalkRepository(GRAFIO_SOURCE_DIR, dir, repositoryFiles);
    for (const std::string& name : repositoryFiles)
        if (!IsSourceText(name)) keep(name, ReadFileBytes(std::string(GRAFIO_SOURCE_DIR) + "/" + name));
    for (HostileInput& generated : GeneratedInputs(format)) inputs.push_back(std::move(generated));
    std::sort(inputs.begin(), inputs.end(),
              [](const HostileInput& a, const HostileInput& b) { return a.name < b.name; });
    return inputs;
}

std::vector<std::string> EveryCorpusFile() {
    return CorpusFiles([](const std::string&) { return true; });
}

Bytes ReadFileBytes(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long length = std::ftell(file);
        if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(length));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        }
    }
    std::fclose(file);
    return bytes;
}

std::string FormatTestName(const ::testing::TestParamInfo<ImageFormat>& info) {
    std::string name = FormatName(info.param);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

Bytes EncodeGif(const GifLayout& layout, const Bytes& pixels) {
    uint32_t sizeCode = 0;
    while ((2u << sizeCode) < layout.tableEntries) ++sizeCode;
    ByteWriter file;
    file.text("GIF89a").u16(layout.width).u16(layout.height);
    file.u8(layout.localTable ? 0x00 : 0x80 | sizeCode).u8(0).u8(0);
    const Bytes table = PatternBytes(3 * size_t{layout.tableEntries}, layout.tableEntries);
    if (!layout.localTable) file.raw(table);
    file.raw({0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});  // graphic control: nothing set
    file.u8(0x2C).u16(0).u16(0).u16(layout.width).u16(layout.height);
    file.u8((layout.localTable ? 0x80 | sizeCode : 0) | (layout.interlaced ? 0x40 : 0));
    if (layout.localTable) file.raw(table);

    // Rows in stream order: the four interlace passes, or top to bottom.
    std::vector<uint32_t> rows;
    if (layout.interlaced) {
        const uint32_t starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t row = starts[pass]; row < layout.height; row += steps[pass]) rows.push_back(row);
    } else {
        for (uint32_t row = 0; row < layout.height; ++row) rows.push_back(row);
    }

    const uint32_t minimumCodeSize = std::max<uint32_t>(2, sizeCode + 1);
    const uint32_t clear = 1u << minimumCodeSize, end = clear + 1, codeWidth = minimumCodeSize + 1;
    Bytes data;
    uint32_t bits = 0, bitCount = 0;
    auto put = [&](uint32_t code) {
        bits |= code << bitCount;
        for (bitCount += codeWidth; bitCount >= 8; bitCount -= 8, bits >>= 8) data.push_back(bits & 0xFF);
    };
    // After a clear, 2^minimumCodeSize - 2 literals leave the code width unchanged.
    const uint32_t literalsPerClear = clear - 2;
    uint32_t sinceClear = literalsPerClear;
    for (uint32_t row : rows)
        for (uint32_t x = 0; x < layout.width; ++x) {
            if (sinceClear == literalsPerClear) {
                put(clear);
                sinceClear = 0;
            }
            put(pixels[size_t{row} * layout.width + x]);
            ++sinceClear;
        }
    put(end);
    if (bitCount > 0) data.push_back(bits & 0xFF);

    file.u8(minimumCodeSize);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        file.u8(static_cast<uint32_t>(length)).raw(Bytes(data.begin() + at, data.begin() + at + length));
    }
    file.u8(0).u8(0x3B);
    return file.bytes();
}

Bytes EncodePcx(const PcxLayout& layout, const Bytes& lines, const Bytes& trailingPalette) {
    ByteWriter file;
    file.u8(10).u8(layout.version).u8(1).u8(layout.bitsPerPixel);
    file.u16(0).u16(0).u16(layout.width - 1u).u16(layout.height - 1u).u16(72).u16(72);
    file.raw(PatternBytes(48, 48));  // header palette
    file.u8(0).u8(layout.planes).u16(layout.bytesPerLine).u16(1).fill(58, 0);
    // Runs never cross a scan line here, as most encoders write them.
    const size_t lineLength = size_t{layout.planes} * layout.bytesPerLine;
    for (size_t line = 0; line + lineLength <= lines.size(); line += lineLength)
        for (size_t at = line; at < line + lineLength;) {
            size_t run = 1;
            while (run < 63 && at + run < line + lineLength && lines[at + run] == lines[at]) ++run;
            if (run > 1 || lines[at] >= 0xC0) file.u8(0xC0 | static_cast<uint32_t>(run));
            file.u8(lines[at]);
            at += run;
        }
    if (!trailingPalette.empty()) file.u8(12).raw(trailingPalette);
    return file.bytes();
}

namespace {

// LZW data whose codes after the first each define the entry they name, so
// that n codes give n(n+1)/2 pixels of colour 0 in n * 9 bits or so: a row
// of `pixels` from a few hundred bytes.
Bytes GrowingRunData(uint32_t minimumCodeSize, uint32_t pixels) {
    const uint32_t clear = 1u << minimumCodeSize;
    uint32_t width = minimumCodeSize + 1, nextFree = clear + 2;
    Bytes data;
    uint32_t bits = 0, count = 0;
    auto put = [&](uint32_t code) {
        bits |= code << count;
        for (count += width; count >= 8; count -= 8, bits >>= 8) data.push_back(static_cast<uint8_t>(bits));
    };
    put(clear);
    put(0);
    for (uint32_t done = 1, run = 1; done < pixels && nextFree < 4096; done += ++run) {
        put(nextFree);
        if (++nextFree == (1u << width) && width < 12) ++width;
    }
    put(clear + 1);
    if (count > 0) data.push_back(static_cast<uint8_t>(bits));
    ByteWriter blocks;
    blocks.u8(minimumCodeSize);
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        blocks.u8(static_cast<uint32_t>(length)).raw(Bytes(data.begin() + at, data.begin() + at + length));
    }
    return blocks.u8(0).bytes();
}

}  // namespace

// A GIF announcing width x height whose data completes the first row.
Bytes EncodeTinyHugeGif(uint16_t width, uint16_t height, uint32_t tableEntries) {
    uint32_t sizeCode = 0;
    while ((2u << sizeCode) < tableEntries) ++sizeCode;
    ByteWriter file;
    file.text("GIF89a").u16(width).u16(height).u8(0x80 | sizeCode).u8(0).u8(0);
    file.fill(3 * (2u << sizeCode), 0x40);
    file.u8(0x2C).u16(0).u16(0).u16(width).u16(height).u8(0);
    file.raw(GrowingRunData(std::max<uint32_t>(2, sizeCode + 1), width));
    return file.u8(0x3B).bytes();
}

Bytes PatternBytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i + seed) * 37 + (i >> 3) * 11);
    return bytes;
}

uint32_t SeedForName(const std::string& name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

}  // namespace grafio::test
