// A block a reader returned, held locked and freed on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "grafio/grafio.h"

namespace grafio::cli {

// The block's bytes are read in place: a block may be gigabytes of zeros
// that a copy would double.
class BlockBytes {
public:
    BlockBytes() = default;
    ~BlockBytes() { Reset(); }
    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;
    BlockBytes(BlockBytes&& other) noexcept { *this = std::move(other); }
    BlockBytes& operator=(BlockBytes&& other) noexcept;

    // Takes over `handle` and locks it; empty when it does not lock.
    void Adopt(GRAFIO_HGLOBAL handle);
    void Reset();

    const uint8_t* data() const { return bytes_; }
    const uint8_t& operator[](size_t index) const { return bytes_[index]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    GRAFIO_HGLOBAL handle_ = 0;
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

}  // namespace grafio::cli
