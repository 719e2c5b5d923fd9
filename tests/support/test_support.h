// Helpers shared by the test suites: temporary files, readable byte
// builders, block access and the "nothing left held" check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "grafio/grafio.h"
#include "platform/kernel_testing.h"

namespace grafio::test {

using Bytes = std::vector<uint8_t>;

// Builds a file's bytes piece by piece, little-endian, so fixtures read like
// the format description they come from.
class ByteWriter {
public:
    ByteWriter& u8(uint32_t value);
    ByteWriter& u16(uint32_t value);
    ByteWriter& u32(uint32_t value);
    ByteWriter& raw(std::initializer_list<uint8_t> bytes);
    ByteWriter& raw(const Bytes& bytes);
    ByteWriter& text(const std::string& chars);  // no terminator
    ByteWriter& fill(size_t count, uint8_t value);
    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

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

Bytes ReadWholeFile(const std::string& path);

// The corpus of public test-suite images (may be absent on a bare checkout).
std::string CorpusDir();
bool HaveCorpus();
// Every regular file below the corpus whose path satisfies `keep`, sorted.
std::vector<std::string> CorpusFiles(const std::function<bool(const std::string&)>& keep);
// Files whose first bytes are `signature` (any name).
std::vector<std::string> CorpusFilesStartingWith(const Bytes& signature, size_t minimumSize = 0);
std::string RelativeToCorpus(const std::string& path);

// Copies a block's bytes out, then frees it. Fails the test (and returns
// nothing) when the block does not lock and unlock cleanly.
Bytes TakeBlock(GRAFIO_HGLOBAL block);

// Asserts that no block, lock or open file is left.
void ExpectNothingHeld(const std::string& context = "");

// Makes every test in a suite start with no injected faults and no read
// limits, and check on the way out that it left nothing held.
class KernelCheckedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The same, with every allocation above `Cap` bytes failing as a real failed
// allocation does: for inputs that ask for huge blocks.
template <uint32_t Cap>
class AllocationCappedTest : public KernelCheckedTest {
protected:
    void SetUp() override {
        KernelCheckedTest::SetUp();
        testing::SetAllocationLimit(Cap);
    }
    void TearDown() override {
        testing::SetAllocationLimit(0);
        KernelCheckedTest::TearDown();
    }
};

// A small seeded generator (xorshift), so that random cases repeat exactly.
class SeededRandom {
public:
    explicit SeededRandom(uint32_t seed, uint64_t salt = 1) : state_(seed * 0x9E3779B97F4A7C15ull + salt) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    uint32_t Below(uint32_t bound) { return Next() % bound; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }

private:
    uint64_t state_;
};

}  // namespace grafio::test
