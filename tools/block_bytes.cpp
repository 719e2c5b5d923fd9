#include "tools/block_bytes.h"

namespace grafio::cli {

BlockBytes& BlockBytes::operator=(BlockBytes&& other) noexcept {
    if (this != &other) {
        Reset();
        handle_ = other.handle_;
        bytes_ = other.bytes_;
        size_ = other.size_;
        other.handle_ = 0;
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void BlockBytes::Adopt(GRAFIO_HGLOBAL handle) {
    Reset();
    handle_ = handle;
    bytes_ = static_cast<const uint8_t*>(grafio_block_lock(handle));
    size_ = bytes_ != nullptr ? grafio_block_size(handle) : 0;
}

void BlockBytes::Reset() {
    if (handle_ != 0) {
        if (bytes_ != nullptr) grafio_block_unlock(handle_);
        grafio_block_free(handle_);
    }
    handle_ = 0;
    bytes_ = nullptr;
    size_ = 0;
}

}  // namespace grafio::cli
