#include "tests/support/bytes.h"

#include <cstdio>

namespace grafio::test {

ByteWriter& ByteWriter::u8(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
}
ByteWriter& ByteWriter::u16(uint32_t value) { return u8(value).u8(value >> 8); }
ByteWriter& ByteWriter::u32(uint32_t value) { return u16(value).u16(value >> 16); }
ByteWriter& ByteWriter::raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
}
ByteWriter& ByteWriter::raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}
ByteWriter& ByteWriter::text(const std::string& chars) {
    bytes_.insert(bytes_.end(), chars.begin(), chars.end());
    return *this;
}
ByteWriter& ByteWriter::fill(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

Bytes PatternBytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i + seed) * 37 + (i >> 3) * 11);
    return bytes;
}

uint32_t SeedForName(const std::string& name) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

Bytes ReadWholeFile(const std::string& path) {
    Bytes bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const Bytes& contents) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool wrote = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return std::fclose(file) == 0 && wrote;
}

}  // namespace grafio::test
