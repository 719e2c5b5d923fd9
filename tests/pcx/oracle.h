// Independent decoders and encoders run as programs: netpbm (pcxtoppm,
// ppmtopcx), ImageMagick (/usr/bin/convert) and Pillow (/usr/bin/python3),
// with the small PNM/PAM reader needed to take their output back.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/dib_view.h"
#include "tests/support/test_support.h"

namespace grafio::test::pcx {

constexpr const char* kMagick = "/usr/bin/convert";  // `convert` on PATH is not ImageMagick
constexpr const char* kPillowPython = "/usr/bin/python3";

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline bool Run(const std::string& command) {
    const int status = std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool HaveProgram(const std::string& name) { return Run("command -v " + Quote(name)); }

inline bool HavePillow() { return Run(std::string(kPillowPython) + " -c 'import PIL.PcxImagePlugin'"); }

// Runs a shell command and collects its standard output; false when it
// cannot start or exits with an error.
inline bool RunCapture(const std::string& command, Bytes& out) {
    out.clear();
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.insert(out.end(), chunk, chunk + got);
    const int status = ::pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A decoded picture, top-down, 8 bits per sample.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;  // 3 (RGB) or 4 (RGBA)
    Bytes samples;

    Rgb At(uint32_t x, uint32_t y) const {
        const uint8_t* p = samples.data() + (static_cast<size_t>(y) * width + x) * channels;
        return {p[0], p[1], p[2]};
    }
    uint8_t Alpha(uint32_t x, uint32_t y) const {
        return samples[(static_cast<size_t>(y) * width + x) * channels + 3];
    }
};

// Reads binary PPM (P6) or PAM (P7, RGB or RGB_ALPHA) with maxval 255.
inline bool ParsePnm(const Bytes& file, Picture& picture) {
    std::string head(file.begin(), file.begin() + static_cast<long>(std::min<size_t>(file.size(), 512)));
    size_t bodyStart = 0;
    uint32_t maxval = 0;
    if (head.compare(0, 2, "P6") == 0) {
        std::istringstream in(head.substr(2));
        in >> picture.width >> picture.height >> maxval;
        if (!in) return false;
        bodyStart = 2 + static_cast<size_t>(in.tellg()) + 1;  // one whitespace byte after maxval
        picture.channels = 3;
    } else if (head.compare(0, 2, "P7") == 0) {
        const size_t end = head.find("ENDHDR\n");
        if (end == std::string::npos) return false;
        std::istringstream in(head.substr(3, end - 3));
        std::string key;
        while (in >> key) {
            if (key == "WIDTH") in >> picture.width;
            else if (key == "HEIGHT") in >> picture.height;
            else if (key == "DEPTH") in >> picture.channels;
            else if (key == "MAXVAL") in >> maxval;
            else in.ignore(256, '\n');
        }
        bodyStart = end + 7;
    } else {
        return false;
    }
    if (maxval != 255 || (picture.channels != 3 && picture.channels != 4)) return false;
    const size_t bytes = static_cast<size_t>(picture.width) * picture.height * picture.channels;
    if (file.size() < bodyStart + bytes) return false;
    picture.samples.assign(file.begin() + static_cast<long>(bodyStart),
                           file.begin() + static_cast<long>(bodyStart + bytes));
    return true;
}

inline bool DecodeWithPcxtoppm(const std::string& path, Picture& picture) {
    Bytes out;
    return RunCapture("pcxtoppm " + Quote(path), out) && ParsePnm(out, picture);
}

inline bool DecodeWithMagick(const std::string& path, Picture& picture) {
    Bytes out;
    return RunCapture(std::string(kMagick) + " " + Quote(path) + " -depth 8 pam:-", out) && ParsePnm(out, picture);
}

// Colours no real palette uses, one per index, so that a decoder's RGB
// output tells which index it took for every pixel.
inline Rgb ProbeHeaderColour(uint32_t i) {
    return {static_cast<uint8_t>(16 * i + 5), static_cast<uint8_t>(250 - 13 * i), static_cast<uint8_t>(7 * i + 40)};
}
inline Rgb ProbeTrailingColour(uint32_t i) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0xA5)};
}

// The same file with its palettes replaced by probe colours: the header's
// 16 entries, and for an 8-bit single-plane image a trailing block (put in
// place of the file's own, or added).
inline Bytes WithProbePalettes(Bytes file) {
    for (uint32_t i = 0; i < 16; ++i) {
        const Rgb c = ProbeHeaderColour(i);
        for (uint32_t k = 0; k < 3; ++k) file[16 + 3 * i + k] = c[k];
    }
    if (file[3] == 8 && file[65] == 1) {
        const bool hasBlock = file.size() >= 128 + 769 && file[file.size() - 769] == 12;
        if (!hasBlock) {
            file.push_back(12);
            file.resize(file.size() + 768);
        }
        uint8_t* block = file.data() + file.size() - 768;
        for (uint32_t i = 0; i < 256; ++i) {
            const Rgb c = ProbeTrailingColour(i);
            for (uint32_t k = 0; k < 3; ++k) block[3 * i + k] = c[k];
        }
    }
    return file;
}

// Maps a probe colour back to its index; -1 for any other colour.
class ProbeIndex {
public:
    explicit ProbeIndex(bool trailing) {
        for (uint32_t i = 0; i < (trailing ? 256u : 16u); ++i)
            index_[trailing ? ProbeTrailingColour(i) : ProbeHeaderColour(i)] = static_cast<int>(i);
    }
    int operator()(const Rgb& colour) const {
        auto found = index_.find(colour);
        return found == index_.end() ? -1 : found->second;
    }

private:
    std::map<Rgb, int> index_;
};

// The colour indices pcxtoppm takes for a file, through a probe copy
// written to `scratch`.
inline bool PcxtoppmIndices(const Bytes& file, const std::string& scratch, std::vector<int>& indices,
                            uint32_t& width, uint32_t& height) {
    const Bytes probe = WithProbePalettes(file);
    std::FILE* out = std::fopen(scratch.c_str(), "wb");
    if (out == nullptr) return false;
    std::fwrite(probe.data(), 1, probe.size(), out);
    std::fclose(out);
    Picture picture;
    if (!DecodeWithPcxtoppm(scratch, picture)) return false;
    const ProbeIndex lookup(file[3] == 8 && file[65] == 1);
    indices.clear();
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) indices.push_back(lookup(picture.At(x, y)));
    width = picture.width;
    height = picture.height;
    return true;
}

}  // namespace grafio::test::pcx
