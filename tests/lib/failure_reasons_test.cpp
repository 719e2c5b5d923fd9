// Why a read failed: every reason code, each produced by a small file or an
// injected fault and named in the table below, with a part of the text the
// calling thread then reads. A row with bytes is read twice, from a file
// and from memory, and both must give the same reason.
//
// Each reader has its own section of rows; add a reader's rows to its
// section. A code no section produces yet is listed in kAwaitingRows.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "grafio/grafio.h"
#include "platform/kernel.h"
#include "platform/kernel_testing.h"
#include "platform/memory_file.h"
#include "tests/support/simple_images.h"
#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::ImageFormat;

struct Fault {
    testing::KernelOp op;
    uint32_t n;  // the n-th call of op fails
};

struct ReasonCase {
    std::string name;      // the test's name: letters, digits and underscores
    int code;              // grafio_last_error() after the read
    std::string textPart;  // found in grafio_last_error_text()
    ImageFormat format = ImageFormat::Bmp;
    Bytes file;                  // read from a file and from memory
    std::optional<Fault> fault;  // injected into each of those reads
    uint64_t maxPixels = 0;      // limits set for the reads
    uint64_t maxBlockBytes = 0;
    int systemError = 0;  // grafio_last_system_error(), where it tells something
    // Instead of `file`: a read that bytes alone cannot set up (a missing
    // file, a full handle table), given a private folder. Runs once, with
    // the fault and limits set.
    std::function<GRAFIO_HGLOBAL(const test::TempDir& dir)> read;

    // Rows read like sentences: Row(...).Gif(bytes).Failing(op, n).
    ReasonCase& Gif(Bytes bytes) { return Reading(ImageFormat::Gif, std::move(bytes)); }
    ReasonCase& Pcx(Bytes bytes) { return Reading(ImageFormat::Pcx, std::move(bytes)); }
    ReasonCase& Bmp(Bytes bytes) { return Reading(ImageFormat::Bmp, std::move(bytes)); }
    ReasonCase& Reading(ImageFormat readAs, Bytes bytes) {
        format = readAs;
        file = std::move(bytes);
        return *this;
    }
    ReasonCase& Failing(testing::KernelOp op, uint32_t n) {
        fault = Fault{op, n};
        return *this;
    }
    ReasonCase& Limits(uint64_t pixels, uint64_t blockBytes) {
        maxPixels = pixels;
        maxBlockBytes = blockBytes;
        return *this;
    }
    ReasonCase& Errno(int error) {
        systemError = error;
        return *this;
    }
    ReasonCase& By(std::function<GRAFIO_HGLOBAL(const test::TempDir&)> ownRead) {
        read = std::move(ownRead);
        return *this;
    }
};

ReasonCase Row(std::string name, int code, std::string textPart) {
    ReasonCase row;
    row.name = std::move(name);
    row.code = code;
    row.textPart = std::move(textPart);
    return row;
}

// ---- Fixtures ---------------------------------------------------------------

// A BMP file: the 14-byte header, then a 40-byte info header for width x
// height at 8 bits, then `pixelBytes` bytes.
Bytes Bitmap(int32_t width, int32_t height, size_t pixelBytes) {
    ByteWriter file;
    file.text("BM").u32(0).u32(0).u32(14 + 40 + 1024);
    file.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u16(1).u16(8);
    file.u32(0).u32(static_cast<uint32_t>(pixelBytes)).u32(0).u32(0).u32(0).u32(0);
    return file.raw(test::PatternBytes(pixelBytes, 1)).bytes();
}

Bytes SmallGif() {
    Bytes pixels(12 * 5);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 16);
    return test::EncodeGif({12, 5, 16, false, false}, pixels);  // a block of 40 + 64 + 8 x 5 bytes
}

Bytes SmallPcx() {
    return test::EncodePcx({5, 8, 1, 10, 4, 10}, test::PatternBytes(40, 2), test::PatternBytes(768, 3));
}

// A read of `name` in the row's folder by the format's export.
std::function<GRAFIO_HGLOBAL(const test::TempDir&)> ReadInFolder(ImageFormat format, std::string name) {
    return [format, name](const test::TempDir& dir) { return test::ReadImage(format, dir.File(name).c_str()); };
}

// A zero-filled mapping that costs no memory until touched.
struct HugeMapping {
    explicit HugeMapping(uint64_t bytes) : size(bytes) {
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    }
    ~HugeMapping() {
        if (data != nullptr) ::munmap(data, size);
    }
    uint64_t size;
    uint8_t* data;
};

constexpr uint64_t kBeyond31Bits = (uint64_t{1} << 31) + 100;

// ---- Sections -----------------------------------------------------------------

// What the platform notes: opens, handles, allocations, locks and reads.
std::vector<ReasonCase> PlatformCases() {
    using testing::KernelOp;
    const Bytes bitmap = Bitmap(4, 4, 16);
    return {
        Row("OpenMissingGif", GRAFIO_ERROR_OPEN, "No such file")
            .By(ReadInFolder(ImageFormat::Gif, "absent"))
            .Errno(ENOENT),
        Row("OpenMissingPcx", GRAFIO_ERROR_OPEN, "No such file")
            .By(ReadInFolder(ImageFormat::Pcx, "absent"))
            .Errno(ENOENT),
        Row("OpenMissingBmp", GRAFIO_ERROR_OPEN, "cannot open the file: No such file")
            .By(ReadInFolder(ImageFormat::Bmp, "absent"))
            .Errno(ENOENT),
        Row("OpenNullPath", GRAFIO_ERROR_OPEN, "Invalid argument")
            .By([](const test::TempDir&) { return READBITMAPFILE(nullptr); })
            .Errno(EINVAL),
        Row("ReadFailsGif", GRAFIO_ERROR_READ, "reading the file failed")
            .Gif(SmallGif())
            .Failing(KernelOp::Read, 1)
            .Errno(EIO),
        Row("ReadFailsBmp", GRAFIO_ERROR_READ, "Input/output error").Bmp(bitmap).Failing(KernelOp::Read, 2).Errno(EIO),
        Row("ReadOfAFolder", GRAFIO_ERROR_READ, "Is a directory")
            .By([](const test::TempDir& dir) { return READBITMAPFILE(dir.path().c_str()); })
            .Errno(EISDIR),
        Row("AllocationFailsGif", GRAFIO_ERROR_NO_MEMORY, "cannot allocate a block of 144 bytes")
            .Gif(SmallGif())
            .Failing(KernelOp::Alloc, 2),  // the result block, after the decoder
        Row("AllocationFailsPcx", GRAFIO_ERROR_NO_MEMORY, "cannot allocate a block of 1064 bytes")
            .Pcx(SmallPcx())
            .Failing(KernelOp::Alloc, 1),
        Row("FinalBlockFailsPcx", GRAFIO_ERROR_NO_MEMORY, "cannot allocate a block of 1112 bytes")
            .Pcx(SmallPcx())
            .Failing(KernelOp::Alloc, 2),
        Row("AllocationFailsBmp", GRAFIO_ERROR_NO_MEMORY, "cannot allocate a block of 56 bytes")
            .Bmp(bitmap)
            .Failing(KernelOp::Alloc, 1),
        Row("LockFailsBmp", GRAFIO_ERROR_NO_MEMORY, "cannot lock a block").Bmp(bitmap).Failing(KernelOp::Lock, 1),
        Row("NoFileHandleFree", GRAFIO_ERROR_NO_MEMORY, "no file handle is free").By([bitmap](const test::TempDir&) {
            // Every handle taken by memory files, which cost no descriptor.
            const MemoryFileName name(bitmap.data(), bitmap.size());
            std::vector<HFILE> taken;
            OFSTRUCT info;
            for (HFILE file; (file = OpenFile(name.Path(), &info, OF_READ)) != HFILE_ERROR;) taken.push_back(file);
            const GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_BMP, bitmap.data(), bitmap.size());
            for (HFILE file : taken) _lclose(file);  // the reason stays
            return block;
        }),
        Row("NoBlockHandleFree", GRAFIO_ERROR_NO_MEMORY, "no block handle is free").By([bitmap](const test::TempDir&) {
            // Empty blocks take a handle and no memory.
            std::vector<HGLOBAL> taken;
            for (HGLOBAL block; (block = GlobalAlloc(GMEM_MOVEABLE, 0)) != 0;) taken.push_back(block);
            const GRAFIO_HGLOBAL block = grafio_read_memory(GRAFIO_FORMAT_BMP, bitmap.data(), bitmap.size());
            for (HGLOBAL each : taken) GlobalFree(each);  // the reason stays
            return block;
        }),
    };
}

// A BMP file just beyond 31 bits, from a sparse file (no disk space) or a
// mapping (no memory until touched).
GRAFIO_HGLOBAL ReadHugeBitmapFile(const test::TempDir& dir) {
    const std::string path = dir.File("huge.bmp");
    const Bytes start = Bitmap(4, 4, 16);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    std::fwrite(start.data(), 1, start.size(), out);
    const bool sized = ::ftruncate(::fileno(out), static_cast<off_t>(kBeyond31Bits)) == 0;
    std::fclose(out);
    return sized ? READBITMAPFILE(path.c_str()) : 0;
}

GRAFIO_HGLOBAL ReadHugeBitmapMemory(const test::TempDir&) {
    const HugeMapping huge(kBeyond31Bits);
    if (huge.data == nullptr) return 0;
    const Bytes start = Bitmap(4, 4, 16);
    std::memcpy(huge.data, start.data(), start.size());
    return grafio_read_memory(GRAFIO_FORMAT_BMP, huge.data, huge.size);
}

GRAFIO_HGLOBAL ReadBitmapFromAPipe(const test::TempDir& dir) {
    const std::string fifo = dir.File("bitmap.fifo");
    if (::mkfifo(fifo.c_str(), 0600) != 0) return 0;
    std::thread writer([fifo] {
        const Bytes bytes = Bitmap(2, 2, 8);
        if (FILE* out = std::fopen(fifo.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    });
    const GRAFIO_HGLOBAL block = READBITMAPFILE(fifo.c_str());
    writer.join();
    return block;
}

// The BMP reader's own reasons.
std::vector<ReasonCase> BmpCases() {
    Bytes wrongOrder = Bitmap(4, 4, 16);
    std::swap(wrongOrder[0], wrongOrder[1]);
    std::vector<ReasonCase> cases = {
        Row("BmpNotBM", GRAFIO_ERROR_NOT_THIS_FORMAT, "not a BMP file").Bmp(wrongOrder),
        Row("BmpGifBytes", GRAFIO_ERROR_NOT_THIS_FORMAT, "not a BMP file").Bmp(SmallGif()),
        Row("BmpEmpty", GRAFIO_ERROR_TRUNCATED, "the file is empty").Bmp({}),
        Row("BmpCutInTheSignature", GRAFIO_ERROR_TRUNCATED, "header cut short: 1 of its 14 bytes").Bmp({'B'}),
        Row("BmpCutInTheHeader", GRAFIO_ERROR_TRUNCATED, "BMP file header cut short: 6 of its 14 bytes")
            .Bmp(ByteWriter().text("BM").u32(100).bytes()),
        Row("BmpHeaderOnly", GRAFIO_ERROR_NO_IMAGE, "nothing after its file header")
            .Bmp(ByteWriter().text("BM").u32(14).u32(0).u32(54).bytes()),
        Row("BmpFromAPipe", GRAFIO_ERROR_READ, "Illegal seek").By(ReadBitmapFromAPipe).Errno(ESPIPE),
        Row("BmpBodyAboveTheByteLimit", GRAFIO_ERROR_LIMIT, "block of 56 bytes, more than the limit of 55 bytes")
            .Bmp(Bitmap(4, 4, 16))
            .Limits(0, 55),
        Row("BmpPixelsAboveTheLimit", GRAFIO_ERROR_LIMIT, "image of 200 pixels is larger than the limit of 199 pixels")
            .Bmp(Bitmap(10, -20, 8))
            .Limits(199, 0),
        Row("BmpFileBeyond31Bits", GRAFIO_ERROR_TOO_LARGE, "2 GiB or more").By(ReadHugeBitmapFile),
    };
    if (sizeof(size_t) >= 8)
        cases.push_back(Row("BmpMemoryBeyond31Bits", GRAFIO_ERROR_TOO_LARGE, "2 GiB or more").By(ReadHugeBitmapMemory));
    return cases;
}

// The result block's builder, as the GIF and PCX readers use it: limits.
std::vector<ReasonCase> DibCases() {
    return {
        Row("GifPixelsAboveTheLimit", GRAFIO_ERROR_LIMIT, "image of 60 pixels is larger than the limit of 59 pixels")
            .Gif(SmallGif())
            .Limits(59, 0),
        Row("GifBlockAboveTheLimit", GRAFIO_ERROR_LIMIT, "block of 144 bytes, more than the limit of 143 bytes")
            .Gif(SmallGif())
            .Limits(0, 143),
        Row("PcxPixelsAboveTheLimit", GRAFIO_ERROR_LIMIT, "image of 40 pixels").Pcx(SmallPcx()).Limits(39, 0),
        Row("PcxBlockAboveTheLimit", GRAFIO_ERROR_LIMIT, "block of 1112 bytes").Pcx(SmallPcx()).Limits(0, 1111),
    };
}

// The interface itself: arguments, and detection by signature.
std::vector<ReasonCase> InterfaceCases() {
    const Bytes text = ByteWriter().text("P6 3 2 255\n").bytes();
    return {
        Row("MemoryNullPointer", GRAFIO_ERROR_ARGUMENT, "null pointer").By([](const test::TempDir&) {
            return grafio_read_memory(GRAFIO_FORMAT_BMP, nullptr, 4);
        }),
        Row("MemoryUnknownFormat", GRAFIO_ERROR_ARGUMENT, "no format has the code 7").By([text](const test::TempDir&) {
            return grafio_read_memory(7, text.data(), text.size());
        }),
        Row("MemoryNoSignature", GRAFIO_ERROR_NOT_THIS_FORMAT, "not a GIF, PCX or BMP file")
            .By([text](const test::TempDir&) {
                return grafio_read_memory(GRAFIO_FORMAT_AUTO, text.data(), text.size());
            }),
    };
}

// The GIF reader's own reasons (header, colour tables, LZW data).
std::vector<ReasonCase> GifCases() { return {}; }

// The PCX reader's own reasons (header, layouts, run-length data).
// (tests/pcx/pcx_failure_reasons_test.cpp has one row per refusal; these
// are the codes only the PCX reader gives so far.)
std::vector<ReasonCase> PcxCases() {
    using test::pcx::PcxFile;
    using test::pcx::Shape;
    return {
        Row("PcxFourBitsInFourPlanes", GRAFIO_ERROR_UNSUPPORTED, "PCX with 4 bits per pixel in 4 planes is not supported")
            .Pcx(PcxFile(Shape(4, 4, 4, 3, 4), {})),
        Row("PcxNoBytesPerLine", GRAFIO_ERROR_CORRUPT, "bytes per line").Pcx(PcxFile(Shape(8, 1, 4, 3, 0), {})),
    };
}

// Codes that no row produces yet: each reader's section names them as its
// reasons arrive. Take a code out when you add its first row.
const std::set<int> kAwaitingRows = {};

// ---- The table ------------------------------------------------------------------

std::vector<ReasonCase> AllCases() {
    std::vector<ReasonCase> all;
    for (auto section : {PlatformCases(), BmpCases(), DibCases(), InterfaceCases(), GifCases(), PcxCases()})
        for (ReasonCase& row : section) all.push_back(std::move(row));
    return all;
}

// What one read left: its block (freed) and reason.
struct Seen {
    bool gotBlock;
    int code;
    std::string text;
    int systemError;
};

Seen RunRow(const ReasonCase& row, const std::function<GRAFIO_HGLOBAL()>& read) {
    testing::ResetFaults();
    if (row.fault) testing::FailNthCall(row.fault->op, row.fault->n);
    grafio_set_limits(row.maxPixels, row.maxBlockBytes);
    const GRAFIO_HGLOBAL block = read();
    Seen seen{block != 0, grafio_last_error(), grafio_last_error_text(), grafio_last_system_error()};
    grafio_set_limits(0, 0);
    testing::ResetFaults();
    if (block != 0) test::TakeBlock(block);
    return seen;
}

class FailureReasons : public test::KernelCheckedTest, public ::testing::WithParamInterface<ReasonCase> {};

void ExpectReason(const ReasonCase& row, const Seen& seen, const std::string& how) {
    SCOPED_TRACE(how);
    EXPECT_FALSE(seen.gotBlock);
    EXPECT_EQ(seen.code, row.code) << seen.text;
    EXPECT_NE(seen.text.find(row.textPart), std::string::npos) << "\"" << seen.text << "\"";
    if (row.systemError != 0) {
        EXPECT_EQ(seen.systemError, row.systemError);
    } else if (row.code != GRAFIO_ERROR_OPEN && row.code != GRAFIO_ERROR_READ) {
        EXPECT_EQ(seen.systemError, 0);
    }
    test::ExpectNothingHeld(how);
}

TEST_P(FailureReasons, EachRowGivesItsReason) {
    const ReasonCase& row = GetParam();
    if (row.read) {
        const test::TempDir dir;
        ExpectReason(row, RunRow(row, [&] { return row.read(dir); }), "its own read");
        return;
    }
    test::MemoryFile file;
    ASSERT_TRUE(file.Assign(row.file.data(), row.file.size()));
    ExpectReason(row, RunRow(row, [&] { return test::ReadImage(row.format, file.Path()); }), "from a file");
    ExpectReason(row,
                 RunRow(row, [&] { return test::ReadImageFromMemory(row.format, row.file.data(), row.file.size()); }),
                 "from memory");
    // The same bytes with no fault and no limit: the row fails for its reason only.
    if (row.fault || row.maxPixels != 0 || row.maxBlockBytes != 0) {
        const GRAFIO_HGLOBAL block = test::ReadImage(row.format, file.Path());
        EXPECT_NE(block, 0) << "the row's file fails without its fault or limit: " << grafio_last_error_text();
        EXPECT_EQ(grafio_last_error(), GRAFIO_OK);
        test::TakeBlock(block);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailureReasons, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

TEST(FailureReasonTable, NamesEveryCode) {
    std::set<int> named;
    for (const ReasonCase& row : AllCases()) named.insert(row.code);
    for (int code = GRAFIO_ERROR_OPEN; code <= GRAFIO_ERROR_ARGUMENT; ++code) {
        if (kAwaitingRows.count(code) != 0)
            EXPECT_EQ(named.count(code), 0u) << "code " << code << " has a row now: take it out of kAwaitingRows";
        else
            EXPECT_EQ(named.count(code), 1u)
                << "no row produces code " << code << " (" << grafio_error_text(code) << ")";
    }
}

TEST(FailureReasonTable, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    for (int code = GRAFIO_OK; code <= GRAFIO_ERROR_ARGUMENT; ++code) {
        const std::string text = grafio_error_text(code);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, "unknown error") << code;
        EXPECT_TRUE(texts.insert(text).second) << "two codes share \"" << text << "\"";
    }
    EXPECT_STREQ(grafio_error_text(-1), "unknown error");
    EXPECT_STREQ(grafio_error_text(GRAFIO_ERROR_ARGUMENT + 1), "unknown error");
    EXPECT_STREQ(grafio_error_text(GRAFIO_ERROR_TRUNCATED), "file ends too early");
}

class Reasons : public test::KernelCheckedTest {};

TEST_F(Reasons, ASuccessClearsTheReasonAndEachThreadHasItsOwn) {
    const Bytes gif = SmallGif();
    EXPECT_EQ(grafio_read_memory(GRAFIO_FORMAT_BMP, gif.data(), gif.size()), 0);
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_NOT_THIS_FORMAT);
    int otherThreadSaw = -1;
    std::thread([&] {
        otherThreadSaw = grafio_last_error();
        test::TakeBlock(grafio_read_memory(GRAFIO_FORMAT_GIF, gif.data(), gif.size()));
    }).join();
    EXPECT_EQ(otherThreadSaw, GRAFIO_OK) << "a new thread starts with no reason";
    EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_NOT_THIS_FORMAT) << "another thread's success changes nothing here";
    test::MemoryFile file;
    file.Assign(gif.data(), gif.size());
    test::TakeBlock(READGIFFILE(file.Path()));
    EXPECT_EQ(grafio_last_error(), GRAFIO_OK);
    EXPECT_EQ(grafio_last_system_error(), 0);
    EXPECT_STREQ(grafio_last_error_text(), "no error");
}

}  // namespace
}  // namespace grafio
