#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "screen/page_memory.h"

namespace vessa {

// A circular buffer of events stored by value, oldest at `tail`, next write at `head`; head
// equal to tail means empty unless `full`. The ring owns its storage, not what the entries
// point to: whoever drops an entry frees it first. The inspector's key events reuse it.
template <typename T>
struct EventRing {
    static_assert(std::is_trivially_copyable_v<T>, "entries move as bytes");

    T* storage = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    bool full = false;

    // False when the storage cannot be allocated; the ring is then empty with no room.
    bool init(PageMemory& memory, std::uint64_t entries) {
        if (entries == 0) return true;
        storage = static_cast<T*>(memory.allocate(entries * sizeof(T)));
        if (storage == nullptr) return false;
        capacity = entries;
        return true;
    }
    void deinit(PageMemory& memory) {
        if (storage != nullptr) memory.deallocate(storage, capacity * sizeof(T));
        *this = EventRing{};
    }

    std::uint64_t size() const {
        if (full) return capacity;
        return head >= tail ? head - tail : capacity - tail + head;
    }
    bool empty() const { return !full && head == tail; }
    // No room for another entry (a ring without storage never has room).
    bool isFull() const { return full || capacity == 0; }

    // Stores a copy at the head; false when there is no room.
    bool append(const T& entry) {
        if (isFull()) return false;
        storage[head] = entry;
        head = head + 1 == capacity ? 0 : head + 1;
        full = head == tail;
        return true;
    }

    // Drops the oldest entry of a non-empty ring without freeing it.
    void deleteOldest() {
        if (empty()) return;
        tail = tail + 1 == capacity ? 0 : tail + 1;
        full = false;
    }

    // Puts the oldest entry at index 0, then moves the entries into storage of `entries`; the
    // newest that do not fit are dropped. On failure only the order has changed.
    bool resize(PageMemory& memory, std::uint64_t entries) {
        const std::uint64_t count = size();
        if (capacity != 0) std::rotate(storage, storage + tail, storage + capacity);
        head = count == capacity ? 0 : count;
        tail = 0;
        T* next = entries == 0 ? nullptr : static_cast<T*>(memory.allocate(entries * sizeof(T)));
        if (entries != 0 && next == nullptr) return false;
        const std::uint64_t kept = std::min(count, entries);
        if (kept != 0) std::memcpy(static_cast<void*>(next), storage, kept * sizeof(T));
        if (storage != nullptr) memory.deallocate(storage, capacity * sizeof(T));
        storage = next;
        capacity = entries;
        full = kept == entries;
        head = full ? 0 : kept;
        return true;
    }

    // Walks the entries, oldest first (forward) or newest first.
    struct Iterator {
        const EventRing* ring;
        std::uint64_t index = 0;
        bool forward = true;

        T* next() {
            const std::uint64_t count = ring->size();
            if (index >= count) return nullptr;
            const std::uint64_t offset = forward ? index : count - 1 - index;
            ++index;
            return &ring->storage[(ring->tail + offset) % ring->capacity];
        }
    };
    Iterator iterator(bool forward = true) const { return Iterator{this, 0, forward}; }
};

}  // namespace vessa
