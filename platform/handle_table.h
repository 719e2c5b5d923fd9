// A table that hands out small integer handles 1..capacity for entries of
// type T. A freed handle waits in a queue behind at least kQuarantine others
// before it is handed out again (unless the table is full), so a stale
// handle names nothing for a while, and the table grows only to the peak
// number of live handles plus that queue. Not thread-safe on its own;
// callers hold a lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace grafio::detail {

template <typename T>
class HandleTable {
public:
    explicit HandleTable(uint32_t capacity) : capacity_(capacity) {}

    // A new handle holding `value`, or 0 when every handle is live.
    uint32_t Insert(T value) {
        uint32_t handle;
        const bool full = slots_.size() >= capacity_;
        if (!freed_.empty() && (freed_.size() > kQuarantine || full)) {
            handle = freed_.front();
            freed_.pop_front();
        } else if (!full) {
            slots_.emplace_back();
            handle = static_cast<uint32_t>(slots_.size());
        } else {
            return 0;
        }
        slots_[handle - 1] = std::move(value);
        ++live_;
        return handle;
    }

    // The entry of a live handle, or null.
    T* Find(uint32_t handle) {
        if (handle == 0 || handle > slots_.size()) return nullptr;
        std::optional<T>& slot = slots_[handle - 1];
        return slot ? &*slot : nullptr;
    }

    // Removes a live handle's entry and hands it back; nothing for others.
    std::optional<T> Remove(uint32_t handle) {
        T* entry = Find(handle);
        if (entry == nullptr) return std::nullopt;
        std::optional<T> taken = std::move(slots_[handle - 1]);
        slots_[handle - 1].reset();
        freed_.push_back(handle);
        --live_;
        return taken;
    }

    uint32_t Live() const { return live_; }

    template <typename F>
    void ForEachLive(F&& visit) const {
        for (const std::optional<T>& slot : slots_)
            if (slot) visit(*slot);
    }

private:
    static constexpr size_t kQuarantine = 16;

    uint32_t capacity_;
    uint32_t live_ = 0;
    std::vector<std::optional<T>> slots_;
    std::deque<uint32_t> freed_;
};

// A HandleTable behind its own lock, for a table that threads share.
template <typename T>
class SharedHandleTable {
public:
    explicit SharedHandleTable(uint32_t capacity) : table_(capacity) {}

    uint32_t Insert(T value) {
        std::lock_guard<std::mutex> hold(mutex_);
        return table_.Insert(std::move(value));
    }

    std::optional<T> Remove(uint32_t handle) {
        std::lock_guard<std::mutex> hold(mutex_);
        return table_.Remove(handle);
    }

    // visit(entry) under the lock; entry is null for a handle that is not live.
    template <typename F>
    auto Visit(uint32_t handle, F&& visit) {
        std::lock_guard<std::mutex> hold(mutex_);
        return visit(table_.Find(handle));
    }

    uint32_t Live() {
        std::lock_guard<std::mutex> hold(mutex_);
        return table_.Live();
    }

    template <typename F>
    void ForEachLive(F&& visit) {
        std::lock_guard<std::mutex> hold(mutex_);
        table_.ForEachLive(visit);
    }

private:
    std::mutex mutex_;
    HandleTable<T> table_;
};

}  // namespace grafio::detail
