// Writes the image files the tests make for themselves (fixtures.h) into a
// folder, for the stages that take files: memcheck and fuzz replay and seed
// from them, the windows stage reads them on both sides.
//   grafio_write_fixtures DIR            DIR/gif/*.gif, DIR/pcx/*.pcx, DIR/bmp/*.bmp
//   grafio_write_fixtures --large DIR    also DIR/large/, files whose blocks are huge
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/fixtures.h"

namespace {

bool Write(const std::string& dir, const grafio::test::NamedFile& file) {
    ::mkdir(dir.c_str(), 0777);
    const std::string path = dir + "/" + file.name;
    if (grafio::test::WriteWholeFile(path, file.bytes)) return true;
    std::fprintf(stderr, "grafio_write_fixtures: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool large = argc == 3 && std::strcmp(argv[1], "--large") == 0;
    if (argc != 2 && !large) {
        std::fprintf(stderr, "usage: grafio_write_fixtures [--large] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror(dir.c_str());
        return 1;
    }
    size_t count = 0;
    for (grafio::test::ImageFormat format : grafio::test::kImageFormats) {
        for (const grafio::test::NamedFile& file : grafio::test::GeneratedFixtures(format)) {
            if (!Write(dir + "/" + grafio::test::FormatName(format), file)) return 1;
            ++count;
        }
    }
    if (large) {
        if (!Write(dir + "/large", grafio::test::HalfGigabyteGif())) return 1;
        ++count;
    }
    std::printf("wrote %zu fixture files into %s\n", count, dir.c_str());
    return 0;
}
