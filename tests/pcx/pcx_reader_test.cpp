// READPCXFILE as a whole: what it holds and releases on every way out, files
// it cannot position, and calls running side by side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/support/dib_view.h"
#include "tests/support/pcx_files.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::DibView;
using test::pcx::PcxFields;
using test::pcx::Shape;

class PcxReader : public test::KernelCheckedTest {
protected:
    test::TempDir dir;
};

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7));
    return bytes;
}

// An 8-bit image with a trailing block whose data take several buffer
// refills, and a 16-colour planar one.
Bytes EightBitWithPalette() {
    const PcxFields fields = Shape(8, 1, 301, 400, 302);
    std::array<uint8_t, 768> triples{};
    for (size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<uint8_t>(i);
    return test::pcx::PcxFile(fields, test::pcx::RunLengthEncode(Pattern(302 * 400)), test::pcx::TrailingBlock(triples));
}
Bytes Planar() {
    return test::pcx::PcxFile(Shape(1, 4, 37, 50, 6), test::pcx::RunLengthEncode(Pattern(6 * 4 * 50)));
}

TEST_F(PcxReader, APathThatCannotBeOpenedGivesZero) {
    EXPECT_EQ(READPCXFILE(dir.File("missing.pcx").c_str()), 0);
    EXPECT_EQ(READPCXFILE(dir.path().c_str()), 0);  // a folder
}

TEST_F(PcxReader, EveryInjectedFailureGivesZeroAndLeavesNothing) {
    struct Input {
        const char* what;
        Bytes file;
    } inputs[] = {{"8 bits with a trailing block", EightBitWithPalette()}, {"planar", Planar()}};
    for (const Input& input : inputs) {
        const std::string path = dir.Write("faults.pcx", input.file);
        for (testing::KernelOp op : {testing::KernelOp::Alloc, testing::KernelOp::Lock, testing::KernelOp::Read}) {
            for (uint32_t n = 1;; ++n) {
                const std::string context =
                    std::string(input.what) + ", op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(n);
                testing::ResetFaults();
                testing::FailNthCall(op, n);
                GRAFIO_HGLOBAL block = READPCXFILE(path.c_str());
                const bool fired = testing::FaultsFired() != 0;
                testing::ResetFaults();
                if (!fired) {
                    // The call no longer reaches an n-th such operation.
                    EXPECT_NE(block, 0) << context;
                    if (block != 0) test::TakeBlock(block);
                    break;
                }
                // The second read is the one for the trailing block: without
                // it the header's 16 colours are used.
                const bool paletteRead = op == testing::KernelOp::Read && n == 2 && input.file[3] == 8;
                if (paletteRead) {
                    DibView dib;
                    ASSERT_TRUE(test::TakeDib(block, dib)) << context;
                    EXPECT_EQ(dib.clrUsed, 16u) << context;
                } else {
                    EXPECT_EQ(block, 0) << context;
                }
                test::ExpectNothingHeld(context);
            }
        }
    }
}

TEST_F(PcxReader, AFileThatCannotBePositionedGivesZero) {
    // A FIFO: the first seek fails.
    const std::string fifo = dir.File("fifo.pcx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader may close its end before the writer is done.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    std::thread writer([&] {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        if (out == nullptr) return;
        const Bytes file = Planar();
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    });
    EXPECT_EQ(READPCXFILE(fifo.c_str()), 0);
    writer.join();
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(PcxReader, CallsSideBySideGiveTheSameBlocks) {
    const std::string paths[] = {dir.Write("eight.pcx", EightBitWithPalette()), dir.Write("planar.pcx", Planar())};
    Bytes expected[2];
    for (int i = 0; i < 2; ++i) expected[i] = test::TakeBlock(READPCXFILE(paths[i].c_str()));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const int which = (t + round) % 2;
                GRAFIO_HGLOBAL block = READPCXFILE(paths[which].c_str());
                const size_t size = grafio_block_size(block);
                const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block));
                if (bytes == nullptr || Bytes(bytes, bytes + size) != expected[which]) ++mismatches[t];
                grafio_block_unlock(block);
                grafio_block_free(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace grafio
