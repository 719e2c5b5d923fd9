// Helpers shared by the test suites: temporary folders, where the sources
// and the public test suites are, reading bytes with a reader, block
// access, and the fixtures that check nothing is left held, cap
// allocations, or need the public suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"
#include "tests/support/block_invariants.h"
#include "tests/support/bytes.h"
#include "tests/support/dib_view.h"

namespace grafio::test {

// A private folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const Bytes& contents) const;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The source tree, and a path inside it ("samples/grafio.gif").
std::string SourceDir();
std::string SourcePath(const std::string& relative);

// Whether anything (file, folder, link target) is at `path`.
bool Exists(const std::string& path);
// The part of the name after its last dot, in lower case ("" for none).
std::string LowerExtension(const std::string& path);

// The public test suites (absent from a bare clone): $GRAFIO_CORPUS_DIR
// when set, else the folder the build was configured with.
std::string CorpusDir();
bool HaveCorpus();
// Every regular file below the corpus whose path satisfies `keep`, sorted;
// none without the corpus.
std::vector<std::string> CorpusFiles(const std::function<bool(const std::string&)>& keep);
// Files whose first bytes are `signature` (any name).
std::vector<std::string> CorpusFilesStartingWith(const Bytes& signature, size_t minimumSize = 0);
std::string RelativeToCorpus(const std::string& path);

// Copies a block's bytes out, then frees it. Fails the test (and returns
// nothing) when the block does not lock and unlock cleanly.
Bytes TakeBlock(GRAFIO_HGLOBAL block);
// The same, empty for 0.
Bytes TakeBlockOrEmpty(GRAFIO_HGLOBAL block);

// Takes (and frees) a GIF or PCX reader's block and views it as those
// readers lay it out (dib_view.h); fails the test when there is no block or
// the layout is broken.
bool TakeDib(GRAFIO_HGLOBAL block, DibView& view);

// What a reader makes of `file`, presented to it as a file in memory: the
// block's bytes, copied out and freed, or empty when it gives 0. `reader`
// is called with the path to read.
using PathReader = std::function<GRAFIO_HGLOBAL(const char* path)>;
Bytes ReadBytes(const PathReader& reader, const Bytes& file);
Bytes ReadBytes(ImageFormat format, const Bytes& file);
// The same for a file on disk.
Bytes ReadPath(ImageFormat format, const std::string& path);

// The format a host would take a file for by its first bytes, as `grafio
// convert` does: GIF, BM, or the PCX manufacturer byte. False for none.
bool FormatBySignature(const Bytes& head, ImageFormat& format);

// Asserts that no block, lock or open file is left.
void ExpectNothingHeld(const std::string& context = "");

// Makes every test in a suite start with no injected faults and no read
// limits, and check on the way out that it left nothing held.
class KernelCheckedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The same (or `Base`'s checks), with every allocation above `Cap` bytes
// failing as a real failed allocation does: for inputs that ask for huge
// blocks.
template <uint32_t Cap, typename Base = KernelCheckedTest>
class AllocationCappedTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        testing::SetAllocationLimit(Cap);
    }
    void TearDown() override {
        testing::SetAllocationLimit(0);
        Base::TearDown();
    }
};

// Skips the test, saying where the suites were looked for, when the public
// test suites are not there.
void SkipWithoutCorpus();

// The fixture of every test that compares with the public test suites:
// `Base`'s, and the test is skipped without the suites. Name such a suite
// ...Corpus: ctest labels it `corpus`, and the check stages count and leave
// out these tests when the suites are absent.
template <typename Base = KernelCheckedTest>
class CorpusTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (!this->IsSkipped()) SkipWithoutCorpus();
    }
};

}  // namespace grafio::test
