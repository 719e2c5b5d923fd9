// Bytes for fixtures: a little-endian builder, so that fixtures read like
// the format description they come from, a seeded generator and a pattern,
// so that random cases repeat exactly, and whole-file reads and writes.
// Free of any test framework (the fuzz harness and the fixture writer use
// it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace grafio::test {

using Bytes = std::vector<uint8_t>;

// Builds a file's bytes piece by piece, little-endian.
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

// A readable deterministic byte pattern.
Bytes PatternBytes(size_t size, uint32_t seed);

// A seed that follows from a name, so that each file's random cases repeat
// exactly and differ from every other file's.
uint32_t SeedForName(const std::string& name);

// A whole file in one read (empty when it cannot be read).
Bytes ReadWholeFile(const std::string& path);
// False when the file cannot be written whole.
bool WriteWholeFile(const std::string& path, const Bytes& contents);

}  // namespace grafio::test
