// grafio: converts and inspects GIF, PCX and BMP images through the library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "tools/bmp_output.h"
#include "tools/image_file.h"
#include "tools/output_file.h"

namespace grafio::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: grafio convert INPUT OUTPUT.bmp\n"
    "       grafio info INPUT...\n"
    "       grafio --help | --version\n"
    "\n"
    "Reads GIF, PCX and Windows BMP images (the format is taken from the file's\n"
    "first bytes, or else from its extension).\n"
    "\n"
    "  convert   write the image as a Windows BMP file; the output appears only\n"
    "            when it is complete, and the input is never overwritten\n"
    "  info      print format, size, bit count, colour entries, row stride and\n"
    "            block size\n";

void Error(const std::string& message) { std::fprintf(stderr, "grafio: %s\n", message.c_str()); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Reads an input, reporting on stderr why when it cannot.
bool Load(const std::string& path, LoadedImage& image) {
    const Format format = DetectFormat(path);
    if (format == Format::Unknown) {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) {
            Error("cannot open " + Quoted(path) + ": " + std::strerror(errno));
            return false;
        }
        std::fclose(probe);
        Error("cannot tell the format of " + Quoted(path) + " (not GIF, PCX or BMP)");
        return false;
    }
    if (!LoadImage(path, format, image)) {
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr)
            Error("cannot open " + Quoted(path) + ": " + std::strerror(errno));
        else
            Error("cannot read " + Quoted(path) + " as a " + FormatName(format) + " image");
        if (probe != nullptr) std::fclose(probe);
        return false;
    }
    return true;
}

int Convert(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        Error("convert takes an input and an output file");
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string& input = args[0];
    const std::string& output = args[1];
    if (SameFile(input, output)) {
        Error("refusing to overwrite the input " + Quoted(input));
        return kExitFailed;
    }
    LoadedImage image;
    if (!Load(input, image)) return kExitFailed;
    DibLayout layout;
    std::string problem;
    if (!DescribeBlock(image, layout, problem)) {
        if (image.format != Format::Bmp) {
            Error(Quoted(input) + ": " + problem);
            return kExitFailed;
        }
        // A BMP body goes back out as it came in, whatever its header says.
        layout = DibLayout{};
    }
    OutputFile out(output);
    std::string error;
    if (!out.Open(error) || !WriteBmp(image, layout, out) || !out.Commit(error)) {
        Error("cannot write " + Quoted(output) + (error.empty() ? "" : ": " + error));
        return kExitFailed;
    }
    return kExitOk;
}

int Info(const std::vector<std::string>& args) {
    if (args.empty()) {
        Error("info takes at least one file");
        return kExitUsage;
    }
    int status = kExitOk;
    for (const std::string& path : args) {
        LoadedImage image;
        if (!Load(path, image)) {
            status = kExitFailed;
            continue;
        }
        DibLayout layout;
        std::string problem;
        if (!DescribeBlock(image, layout, problem)) {
            Error(Quoted(path) + ": " + FormatName(image.format) + " block of " + std::to_string(image.block.size()) +
                  " bytes that cannot be described: " + problem);
            status = kExitFailed;
            continue;
        }
        std::printf("%s: %s, %lld x %lld, %u bits per pixel, %u colour entries, stride %llu, block %zu bytes%s%s\n",
                    path.c_str(), FormatName(image.format), static_cast<long long>(layout.width),
                    static_cast<long long>(layout.height), layout.bitCount, layout.colourEntries,
                    static_cast<unsigned long long>(layout.stride), image.block.size(),
                    layout.notPlain.empty() ? "" : ", ", layout.notPlain.c_str());
    }
    return status;
}

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("grafio %s\n", GRAFIO_VERSION_STRING);
        return kExitOk;
    }
    if (command == "convert") return Convert(args);
    if (command == "info") return Info(args);
    Error("unknown command '" + command + "'");
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace
}  // namespace grafio::cli

int main(int argc, char** argv) { return grafio::cli::Main(argc, argv); }
