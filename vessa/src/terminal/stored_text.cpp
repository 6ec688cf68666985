/*
 * Holds one text value as a NUL-terminated copy in a block from a PageMemory. set copies the bytes
 * in and replaces the block with a larger one only when the value and its NUL do not fit. release
 * hands the block back with the capacity it was allocated at. Moves pass the block on and leave
 * the source empty but still tied to the same PageMemory, so the source can be set again.
 */
#include "terminal/stored_text.h"

#include <cstring>
#include <limits>
#include <utility>

namespace vessa {

StoredText::~StoredText() { release(); }

StoredText::StoredText(StoredText&& other) noexcept
    : memory_(other.memory_),
      data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

StoredText& StoredText::operator=(StoredText&& other) noexcept {
    if (this != &other) {
        release();
        memory_ = other.memory_;
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void StoredText::release() {
    if (data_ != nullptr) memory_->deallocate(data_, capacity_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

std::expected<void, Error> StoredText::set(std::string_view value) {
    if (value.empty()) {
        length_ = 0;
        return {};
    }
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // A value of the maximum size would wrap to 0 when its NUL is added, so it is refused before
    // any arithmetic.
    if (value.size() == kMax) return std::unexpected(Error::OutOfMemory);
    const std::size_t needed = value.size() + 1;
    if (capacity_ < needed) {
        // A default-constructed value has no allocator, so any non-empty set that needs room fails
        // here.
        if (memory_ == nullptr) return std::unexpected(Error::OutOfMemory);
        // Room for half as much again and a little more, so a value that grows by a few bytes
        // at a time (a title with a counter in it) does not reallocate each time.
        std::size_t grown = needed;
        const std::size_t extra = needed / 2;
        grown = grown > kMax - extra ? kMax : grown + extra;
        // For a 10-byte value, needed is 11 and extra is 5, so the block is 16 + 128 = 144 bytes.
        // Each sum saturates at the maximum instead of wrapping.
        grown = grown > kMax - 128 ? kMax : grown + 128;
        auto* block = static_cast<char*>(memory_->allocate(grown));
        if (block == nullptr) return std::unexpected(Error::OutOfMemory);
        if (data_ != nullptr) {
            std::memcpy(block, data_, length_);
            memory_->deallocate(data_, capacity_);
        }
        data_ = block;
        capacity_ = grown;
    }
    std::memcpy(data_, value.data(), value.size());
    data_[value.size()] = '\0';
    // length_ counts the NUL, so view() drops one byte and zero still means empty.
    length_ = needed;
    return {};
}

}  // namespace vessa
