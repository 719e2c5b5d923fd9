// The image files the tests make for themselves: for each format a set of
// small files of the layouts that matter (and one larger than the readers'
// buffers), made by the tests' own encoders. The test suites start from
// them beside the samples and, when present, the public test suites; the
// fixture writer (write_fixtures.cpp) puts them on disk for the stages that
// take files: memcheck, fuzz and windows. Free of any test framework.
#pragma once

#include <string>
#include <vector>

#include "tests/support/block_invariants.h"
#include "tests/support/bytes.h"

namespace grafio::test {

struct NamedFile {
    std::string name;
    Bytes bytes;
};

// The generated files of `format`, named NAME.gif, NAME.pcx or NAME.bmp.
std::vector<NamedFile> GeneratedFixtures(ImageFormat format);

// A 65535 x 8192 GIF of a few hundred bytes whose first rows are whole: a
// valid 512 MiB block, more than a 32-bit host can copy twice.
NamedFile HalfGigabyteGif();

}  // namespace grafio::test
