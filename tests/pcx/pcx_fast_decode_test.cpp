// Whole PCX files, one-plane (1, 4 and 8 bits), planar (1 bit in 2, 3 or 4
// planes) and true-colour (8 bits in 3 or 4 planes), decoded with each set of kernels: the block READPCXFILE
// gives, the blocks from the same steps with the plain row decoder and
// plane merger and with the SSSE3 ones, and the pixels of the plain
// algorithm must all agree, refusals included, for seeded valid, cut and
// damaged files, packets at read-buffer refills, the corpus and the files
// of independent encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dib/dib_builder.h"
#include "grafio/grafio.h"
#include "pcx/pcx_decoder.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_reader.h"
#include "platform/kernel_guards.h"
#include "tests/support/dib_view.h"
#include "tests/pcx/kernel_sets.h"
#include "tests/pcx/oracle.h"
#include "tests/support/pcx_files.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::pcx::PcxFields;
using test::pcx::Shape;

// The pixel area by the plain algorithm, bottom row first, or nothing
// where the file must be refused: the data end before bytesPerLine x planes
// x height bytes are decoded, or a run reaches past them. One plane: the
// scan line's bytes as they come, those at or beyond the stride dropped.
// 1 bit in several planes: pixel x of a 4-bit row has bit n from bit
// 7 - x % 8 of byte x / 8 of plane n, for every pixel of the plane bytes
// that hold the row's pixels, fill bits included. 8 bits in 3 or 4 planes:
// pixel x is blue, green, red (and the fourth plane) from byte x of planes
// 2, 1, 0 (and 3).
std::optional<Bytes> PlainPixels(const PcxFields& fields, const Bytes& file) {
    const uint32_t width = static_cast<uint32_t>(fields.xMax - fields.xMin) + 1;
    const uint32_t height = static_cast<uint32_t>(fields.yMax - fields.yMin) + 1;
    const uint32_t bytesPerLine = static_cast<uint32_t>(fields.bytesPerLine);
    const uint32_t planes = fields.planes;
    const bool trueColour = fields.bitsPerPixel == 8 && planes > 1;
    const uint32_t bitCount = planes == 1 ? fields.bitsPerPixel : trueColour ? 8 * planes : 4;
    const uint32_t stride = (width * bitCount + 31) / 32 * 4;
    const uint64_t lineBytes = uint64_t{bytesPerLine} * planes;
    const uint64_t total = lineBytes * height;
    Bytes decoded;
    size_t in = 128;
    while (decoded.size() < total) {
        if (in >= file.size()) return std::nullopt;
        uint8_t value = file[in++];
        uint32_t count = 1;
        if (value >= 0xC0) {
            if (in >= file.size()) return std::nullopt;
            count = value & 0x3Fu;
            value = file[in++];
        }
        if (decoded.size() + count > total) return std::nullopt;
        decoded.insert(decoded.end(), count, value);
    }
    Bytes pixels(size_t{stride} * height, 0);
    for (uint32_t line = 0; line < height; ++line) {
        uint8_t* row = pixels.data() + size_t{height - 1 - line} * stride;
        const uint8_t* scan = decoded.data() + line * lineBytes;
        if (planes == 1) {
            std::copy_n(scan, std::min(bytesPerLine, stride), row);
            continue;
        }
        if (trueColour) {
            const uint32_t channelOfPlane[] = {2, 1, 0, 3};
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t n = 0; n < planes; ++n) row[x * planes + channelOfPlane[n]] = scan[n * bytesPerLine + x];
            continue;
        }
        for (uint32_t x = 0; x < 2 * stride; ++x) {
            uint32_t index = 0;
            for (uint32_t n = 0; n < planes; ++n) index |= ((scan[n * bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << n;
            row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
    }
    return pixels;
}

// The kinds of PCX scan line the seeded files are made with.
enum class Layout { OnePlane, Planar, TrueColour };

class PcxFastDecode : public test::KernelCheckedTest {
protected:
    // Decodes `file` every way and expects the same block (or 0) from
    // each; returns that block's bytes, empty when refused.
    Bytes SameEveryWay(const Bytes& file, const std::string& what) {
        const Bytes exported = test::ReadBytes(test::ImageFormat::Pcx, file);
        for (const test::pcx::NamedKernels& set : test::pcx::KernelSetsHere()) {
            const PcxKernels kernels = set.kernels;
            const Bytes block =
                test::ReadBytes([kernels](const char* path) { return ReadPcxFileWith(path, kernels); }, file);
            EXPECT_EQ(block, exported) << what << ": the " << set.name << " kernels and READPCXFILE differ";
        }
        test::ExpectNothingHeld(what);
        return exported;
    }

    // The same, and the pixels as the plain algorithm has them.
    void ExpectPlainResult(const PcxFields& fields, const Bytes& file, const std::string& what) {
        const Bytes block = SameEveryWay(file, what);
        const std::optional<Bytes> plain = PlainPixels(fields, file);
        ASSERT_EQ(block.empty(), !plain.has_value()) << what << (block.empty() ? ": refused" : ": accepted");
        if (block.empty()) return;
        test::DibView view;
        const std::string problem = test::ViewReaderBlock(block.data(), block.size(), view);
        ASSERT_EQ(problem, "") << what;
        EXPECT_EQ(view.PixelBytes(), *plain) << what;
    }

    void ExpectSeededFiles(uint32_t seeds, Layout layout);

    test::TempDir dir;
};

class Random : public test::SeededRandom {
public:
    explicit Random(uint32_t seed) : SeededRandom(seed, 3) {}
};

// Decoded scan-line bytes: photo-like (smooth values plus noise, a quarter
// of them 0xC0 or more), flat stretches, or any bytes.
Bytes ScanLineBytes(Random& random, size_t size) {
    Bytes bytes(size);
    const uint32_t kind = random.Below(3);
    uint32_t level = random.Byte();
    for (size_t i = 0; i < size; ++i) {
        if (kind == 0) {
            level += random.Below(5);
            bytes[i] = static_cast<uint8_t>(level / 4 + random.Below(16));
        } else if (kind == 1) {
            if (random.Below(12) == 0) level = random.Byte();
            bytes[i] = static_cast<uint8_t>(level);
        } else {
            bytes[i] = random.Byte();
        }
    }
    return bytes;
}

// Packets for `decoded` as encoders may legally write them: runs up to 63
// and split at random, across scan lines, runs of one for small values,
// and now and then a run of 0.
Bytes Encode(Random& random, const Bytes& decoded) {
    test::pcx::PacketVariation vary;
    vary.emptyRun = [&] { return random.Below(40) == 0 ? static_cast<int>(random.Byte()) : -1; };
    vary.splitRun = [&](size_t run) {
        return random.Below(3) == 0 ? 1 + random.Below(static_cast<uint32_t>(run)) : run;
    };
    vary.literalAsRun = [&] { return random.Below(8) == 0; };
    return test::pcx::RunLengthEncode(decoded, vary);
}

// A header of random shape, one-plane, 1 bit in 2 to 4 planes or 8 bits
// in 3 or 4: widths below, about and well above one 16-byte step (of
// packets, and for planes of plane bytes), scan lines as long as needed or
// longer than the row.
PcxFields RandomShape(Random& random, bool large, Layout layout) {
    const bool planar = layout == Layout::Planar;
    const uint8_t bits[] = {1, 4, 8};
    const uint8_t bitsPerPixel = planar ? 1 : layout == Layout::TrueColour ? 8 : bits[random.Below(3)];
    const uint8_t planes = planar                         ? static_cast<uint8_t>(2 + random.Below(3))
                           : layout == Layout::TrueColour ? static_cast<uint8_t>(3 + random.Below(2))
                                                          : 1;
    uint32_t width;
    switch (large ? 3 : random.Below(3)) {
        case 0: width = 1 + random.Below(24); break;
        case 1: width = 8 + random.Below(120); break;
        case 2: width = 100 + random.Below(1400); break;
        default: width = 2000 + random.Below(3000); break;
    }
    if (planar)  // as many plane bytes as the width was, within 16 bits
        width = std::min<uint32_t>(8 * width - random.Below(8), 32767);
    else if (bitsPerPixel == 1)
        width *= 4;  // rows as long in bytes as 4-bit ones
    const uint32_t needed = (width * bitsPerPixel + 7) / 8;
    const uint32_t extras[] = {0, 0, 1, random.Below(20), random.Below(200)};
    const uint32_t bytesPerLine = needed + extras[random.Below(5)];
    const uint32_t height = large ? 10 + random.Below(20) : 1 + random.Below(6);
    return Shape(bitsPerPixel, planes, static_cast<int>(width), static_cast<int>(height),
                 static_cast<int>(bytesPerLine));
}

// Each file whole, cut anywhere, with bytes changed anywhere, with
// arbitrary packets in place of real ones, and with bytes after the image;
// one in 50 large enough to take several read-buffer refills.
void PcxFastDecode::ExpectSeededFiles(uint32_t seeds, Layout layout) {
    for (uint32_t seed = 0; seed < seeds; ++seed) {
        Random random(seed);
        const PcxFields fields = RandomShape(random, seed % 50 == 0, layout);
        const size_t decodedSize = size_t(fields.bytesPerLine) * fields.planes * size_t(fields.yMax + 1);
        const Bytes packets = Encode(random, ScanLineBytes(random, decodedSize));
        const Bytes whole = test::pcx::PcxFile(fields, packets);
        const std::string what = "seed " + std::to_string(seed);
        ExpectPlainResult(fields, whole, what + ", whole");

        Bytes cut = whole;
        cut.resize(128 + random.Below(static_cast<uint32_t>(packets.size())));
        ExpectPlainResult(fields, cut, what + ", cut to " + std::to_string(cut.size()));

        Bytes damaged = whole;
        for (uint32_t n = 1 + random.Below(4); n > 0; --n) {
            const size_t at = 128 + random.Below(static_cast<uint32_t>(packets.size()));
            damaged[at] = random.Below(2) ? static_cast<uint8_t>(0xC0 | random.Below(64)) : random.Byte();
        }
        ExpectPlainResult(fields, damaged, what + ", damaged");

        Bytes arbitrary = test::pcx::HeaderBytes(fields);
        for (size_t i = 0; i < packets.size(); ++i) arbitrary.push_back(random.Byte());
        ExpectPlainResult(fields, arbitrary, what + ", arbitrary packets");

        Bytes longer = whole;
        for (uint32_t i = random.Below(100); i > 0; --i) longer.push_back(random.Byte());
        ExpectPlainResult(fields, longer, what + ", bytes after the image");
        if (HasFailure()) FAIL() << what;
    }
}

TEST_F(PcxFastDecode, SeededFilesWholeCutAndDamaged) { ExpectSeededFiles(700, Layout::OnePlane); }

TEST_F(PcxFastDecode, SeededPlanarFilesWholeCutAndDamaged) { ExpectSeededFiles(300, Layout::Planar); }

TEST_F(PcxFastDecode, SeededTrueColourFilesWholeCutAndDamaged) { ExpectSeededFiles(200, Layout::TrueColour); }

TEST_F(PcxFastDecode, ScanLinesThatEndWhereAStepEnds) {
    // Scan lines of 16 to 80 bytes made of whole 16-byte steps (runs of
    // one and two) or of runs of 16, so that a row decoder could finish the
    // line itself; the packet loop must still move on to the next line.
    // Bytes after the image keep enough input buffered for every step.
    for (int width = 16; width <= 80; ++width) {
        for (const bool runs : {false, true}) {
            const PcxFields fields = Shape(8, 1, width, 3, width);
            Bytes packets;
            for (int line = 0; line < 3; ++line) {
                for (int x = 0; x < width;) {
                    if (runs && width - x >= 16) {
                        packets.insert(packets.end(), {0xD0, static_cast<uint8_t>(0xE0 + line)});
                        x += 16;
                    } else if (x % 3 == 0 && width - x >= 2) {
                        packets.insert(packets.end(), {0xC2, static_cast<uint8_t>(0xF0 + x % 16)});
                        x += 2;
                    } else {
                        packets.insert(packets.end(), {0xC1, static_cast<uint8_t>(0xC0 + x % 64)});
                        x += 1;
                    }
                }
            }
            packets.insert(packets.end(), 40, 0x07);
            ExpectPlainResult(fields, test::pcx::PcxFile(fields, packets),
                              "width " + std::to_string(width) + (runs ? ", runs of 16" : ", short runs"));
        }
    }
}

TEST_F(PcxFastDecode, PacketsAtReadBufferRefills) {
    // The read buffer holds kPcxReadBufferSize bytes of image data; put each
    // kind of packet at each of the 20 offsets before a refill (16-byte
    // steps stop 17 bytes before one) and at the refill itself. 1000 bytes
    // a scan line, so the refill falls inside a row.
    constexpr size_t kBuffer = kPcxReadBufferSize;
    constexpr size_t kDecoded = (kBuffer / 1000 + 8) * 1000;
    const PcxFields fields = Shape(8, 1, 1000, kDecoded / 1000, 1000);
    const Bytes kinds[] = {
        {0xC1, 0xC5},  // a run of one of a value 0xC0 or more
        {0xC2, 0xFE},  // a run of two
        {0xC3, 0x11},  // a run of three
        {0xFF, 0xC0},  // a run of 63 of the value 0xC0
        {0xC0, 0xC7},  // a run of 0
        {0x42},        // a literal
    };
    Random random(99);
    for (const Bytes& kind : kinds) {
        for (size_t distance = 0; distance <= 20; ++distance) {
            // Literals, then runs of one of 0xD0 up to the chosen offset
            // (and a literal where one byte is left), the packet, then
            // mixed data to the end of the image.
            const size_t offset = kBuffer - distance;
            Bytes packets;
            while (packets.size() + 7 < offset) packets.push_back(static_cast<uint8_t>(random.Below(0xC0)));
            size_t decoded = packets.size();
            for (; packets.size() + 2 <= offset; ++decoded) packets.insert(packets.end(), {0xC1, 0xD0});
            if (packets.size() < offset) {
                packets.push_back(0x33);
                ++decoded;
            }
            packets.insert(packets.end(), kind.begin(), kind.end());
            decoded += kind.size() == 1 ? 1 : kind[0] & 0x3Fu;
            const Bytes rest = Encode(random, ScanLineBytes(random, kDecoded - decoded));
            packets.insert(packets.end(), rest.begin(), rest.end());
            ExpectPlainResult(
                fields, test::pcx::PcxFile(fields, packets),
                "packet " + std::to_string(kind[0]) + " at " + std::to_string(distance) + " bytes before a refill");
        }
    }
}

// ---- The corpus and the files of independent encoders -----------------------

TEST_F(PcxFastDecode, EveryFileTheSameWithEachKernelSet) {
    // The files the tests make, the sample and, when present, the corpus.
    const std::vector<test::HostileInput> files = test::HostileInputs(test::ImageFormat::Pcx);
    ASSERT_FALSE(files.empty());
    size_t accepted = 0;
    for (const test::HostileInput& file : files) accepted += !SameEveryWay(file.bytes, file.name).empty();
    EXPECT_GT(accepted, test::HaveCorpus() ? 20u : 10u);
}

TEST_F(PcxFastDecode, IndependentEncodersFilesTheSameWithEachKernelSet) {
    if (!test::pcx::HaveProgram("ppmtopcx")) GTEST_SKIP() << "netpbm's ppmtopcx is not installed";
    struct Encoder {
        const char* name;
        std::string command;  // from source.ppm to encoded.pcx in the folder
        uint32_t colours;     // how many the source uses
        uint8_t bitsPerPixel;
        uint8_t planes;
    };
    const std::string pillowPalette =
        std::string(test::pcx::kPillowPython) +
        " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).quantize(256, dither=1).save(sys.argv[2])'";
    std::vector<Encoder> encoders = {
        {"ppmtopcx 2 colours", "ppmtopcx source.ppm > encoded.pcx", 2, 1, 1},
        {"ppmtopcx -packed 16 colours", "ppmtopcx -packed source.ppm > encoded.pcx", 16, 4, 1},
        {"ppmtopcx -8bit", "ppmtopcx -8bit source.ppm > encoded.pcx", 16, 8, 1},
        {"ppmtopcx 200 colours", "ppmtopcx source.ppm > encoded.pcx", 200, 8, 1},
        {"ppmtopcx 16 colours", "ppmtopcx source.ppm > encoded.pcx", 16, 1, 4},
        {"ppmtopcx -planes=3 8 colours", "ppmtopcx -planes=3 source.ppm > encoded.pcx", 8, 1, 3},
    };
    if (test::pcx::HavePillow())
        encoders.push_back({"Pillow, dithered to 256 colours", pillowPalette + " source.ppm encoded.pcx", 0, 8, 1});
    const struct { uint32_t width, height; } sizes[] = {{37, 23}, {64, 5}, {9, 7}, {333, 40}};
    for (const Encoder& encoder : encoders) {
        for (const auto& size : sizes) {
            // A photo-like source (any colour) or one of `colours` colours.
            test::ByteWriter ppm;
            ppm.text("P6\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n255\n");
            for (uint32_t y = 0; y < size.height; ++y) {
                for (uint32_t x = 0; x < size.width; ++x) {
                    const uint32_t mix = x * 7 + y * 13 + (x * y) % 5;
                    if (encoder.colours == 0) {
                        ppm.u8((x * 3 + y) & 0xFF).u8((y * 5 + (x ^ y)) & 0xFF).u8((x * y * 31) & 0xFF);
                    } else {
                        const uint32_t c = mix % encoder.colours;
                        ppm.u8((c * 37) & 0xFF).u8(255 - (c * 11 & 0xFF)).u8((c * 53) & 0xFF);
                    }
                }
            }
            dir.Write("source.ppm", ppm.bytes());
            const std::string what =
                std::string(encoder.name) + " at " + std::to_string(size.width) + " x " + std::to_string(size.height);
            ASSERT_TRUE(test::pcx::Run("cd " + test::pcx::Quote(dir.path()) + " && " + encoder.command)) << what;
            const Bytes file = test::ReadWholeFile(dir.File("encoded.pcx"));
            ASSERT_GE(file.size(), 128u) << what;
            ASSERT_EQ(file[3], encoder.bitsPerPixel) << what << ": the encoder chose another layout";
            ASSERT_EQ(file[65], encoder.planes) << what << ": the encoder chose another layout";
            EXPECT_FALSE(SameEveryWay(file, what).empty()) << what << ": refused";
        }
    }
}

}  // namespace
}  // namespace grafio
